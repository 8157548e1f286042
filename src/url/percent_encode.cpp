#include "url/percent_encode.h"

#include <array>
#include <cstddef>

namespace zirorez::url::detail {
namespace {

// One table per set over the ASCII range; bytes from 0x7F up are in every set.
using AsciiSet = std::array<bool, 128>;

constexpr AsciiSet with(AsciiSet set, std::string_view added) {
  for (char c : added) set[static_cast<std::size_t>(c)] = true;
  return set;
}

constexpr AsciiSet make_c0_control() {
  AsciiSet set{};
  for (std::size_t c = 0; c < 0x20; ++c) set[c] = true;
  set[0x7F] = true;
  return set;
}

constexpr AsciiSet kC0Control = make_c0_control();
constexpr AsciiSet kFragment = with(kC0Control, " \"<>`");
constexpr AsciiSet kQuery = with(kC0Control, " \"#<>");
constexpr AsciiSet kSpecialQuery = with(kQuery, "'");
constexpr AsciiSet kPath = with(kQuery, "?^`{}");
constexpr AsciiSet kUserinfo = with(kPath, "/:;=@[\\]|");

const AsciiSet& table(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control: return kC0Control;
    case EncodeSet::fragment: return kFragment;
    case EncodeSet::query: return kQuery;
    case EncodeSet::special_query: return kSpecialQuery;
    case EncodeSet::path: return kPath;
    case EncodeSet::userinfo: return kUserinfo;
  }
  return kC0Control;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  return byte >= 0x80 || table(set)[byte];
}

void append_percent_encoded(char byte, EncodeSet set, std::string& out) {
  const auto value = static_cast<unsigned char>(byte);
  if (!in_encode_set(value, set)) {
    out.push_back(byte);
    return;
  }
  out.push_back('%');
  out.push_back(kHexDigits[value >> 4]);
  out.push_back(kHexDigits[value & 0x0F]);
}

void append_percent_encoded(std::string_view text, EncodeSet set, std::string& out) {
  for (char byte : text) append_percent_encoded(byte, set, out);
}

std::string percent_decode(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // 1. If byte is not "%", append it.
    // 2. Otherwise, if the next two bytes are not both hex digits, append it.
    // 3. Otherwise, append the byte they name and skip them.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int high = hex_value(input[i + 1]);
      const int low = hex_value(input[i + 2]);
      if (high >= 0 && low >= 0) {
        output.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    output.push_back(input[i]);
  }
  return output;
}

}  // namespace zirorez::url::detail
