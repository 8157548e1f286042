#include "base/utf8.h"

#include <algorithm>

namespace zirorez::utf8 {

// https://encoding.spec.whatwg.org/#utf-8-decoder
Decoded decode(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead <= 0x7F) return {lead, 1, Step::character};
  int needed = 0;
  char32_t code_point = 0;
  // The bounds of the next continuation byte: the second byte rules out
  // overlong forms, surrogates and code points above U+10FFFF.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
    code_point = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    code_point = lead & 0x07U;
  } else {
    return {replacement_character, 1, Step::ill_formed};
  }
  std::size_t i = at + 1;
  for (int k = 0; k < needed; ++k, ++i) {
    if (i == bytes.size()) return {replacement_character, i - at, Step::cut_off};
    const auto next = static_cast<unsigned char>(bytes[i]);
    // A byte out of bounds ends the sequence and is decoded afresh.
    if (next < lower || next > upper) return {replacement_character, i - at, Step::ill_formed};
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6U) | (next & 0x3FU);
  }
  return {code_point, i - at, Step::character};
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool is_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded decoded = decode(bytes, i);
    if (decoded.step != Step::character) return false;
    i += decoded.length;
  }
  return true;
}

std::string repair(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded decoded = decode(bytes, i);
    if (decoded.step == Step::character) {
      out.append(bytes.substr(i, decoded.length));
    } else {
      out += replacement;
    }
    i += decoded.length;
  }
  return out;
}

bool Validator::feed(std::string_view piece) {
  if (!valid_) return false;
  std::size_t at = 0;
  // A character cut by the end of the last piece is completed first, a
  // byte at a time.
  while (open_size_ > 0 && at < piece.size()) {
    open_[open_size_++] = piece[at++];
    const Decoded decoded = decode(std::string_view(open_.data(), open_size_), 0);
    if (decoded.step == Step::ill_formed) return valid_ = false;
    if (decoded.step == Step::character) open_size_ = 0;
  }
  while (at < piece.size()) {
    const Decoded decoded = decode(piece, at);
    if (decoded.step == Step::ill_formed) return valid_ = false;
    if (decoded.step == Step::cut_off) {
      open_size_ = piece.size() - at;
      std::copy(piece.begin() + static_cast<std::ptrdiff_t>(at), piece.end(), open_.begin());
      break;
    }
    at += decoded.length;
  }
  return true;
}

}  // namespace zirorez::utf8
