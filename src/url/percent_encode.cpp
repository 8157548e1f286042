#include "url/percent_encode.h"

#include <cstddef>

namespace zirorez::url::detail {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
