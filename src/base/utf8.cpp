#include "base/utf8.h"

namespace zirorez::utf8 {

// https://encoding.spec.whatwg.org/#utf-8-decoder, byte by byte.
bool Validator::feed(std::string_view piece) {
  for (char c : piece) {
    if (!valid_) return false;
    const auto byte = static_cast<unsigned char>(c);
    if (needed_ == 0) {
      if (byte <= 0x7F) continue;
      if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // Overlong forms and surrogates are ruled out by the second byte.
        if (byte == 0xE0) lower_ = 0xA0;
        if (byte == 0xED) upper_ = 0x9F;
        needed_ = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_ = 0x90;
        if (byte == 0xF4) upper_ = 0x8F;
        needed_ = 3;
      } else {
        valid_ = false;
      }
      continue;
    }
    if (byte < lower_ || byte > upper_) {
      valid_ = false;
      continue;
    }
    lower_ = 0x80;
    upper_ = 0xBF;
    --needed_;
  }
  return valid_;
}

bool is_valid(std::string_view bytes) {
  Validator validator;
  validator.feed(bytes);
  return validator.complete();
}

std::string repair(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte <= 0x7F) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      needed = 2;
      if (byte == 0xE0) lower = 0xA0;
      if (byte == 0xED) upper = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      needed = 3;
      if (byte == 0xF0) lower = 0x90;
      if (byte == 0xF4) upper = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a misfit ends the sequence
    // and is itself decoded afresh.
    std::size_t j = i + 1;
    int taken = 0;
    while (taken < needed && j < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[j]);
      if (next < lower || next > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++taken;
    }
    if (taken == needed) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += replacement;
    }
    i = j;
  }
  return out;
}

}  // namespace zirorez::utf8
