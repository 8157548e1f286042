// A Base64 decoder for the tests, written from the standard's alphabet
// independently of the program's encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zirorez::bridge::testing {

// https://www.rfc-editor.org/rfc/rfc4648#section-4: absent for anything
// but padded text in the standard alphabet.
inline std::optional<std::string> decode_base64(std::string_view text) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      std::size_t value = 0;
      if (c == '=' && at + 4 == text.size() && i >= 2) {
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;
        value = alphabet.find(c);
        if (value == alphabet.npos) return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

}  // namespace zirorez::bridge::testing
