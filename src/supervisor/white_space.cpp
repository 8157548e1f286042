#include "supervisor/white_space.h"

#include <cstddef>

namespace zirorez::supervisor {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The character that starts at `text[i]`. Text here is valid UTF-8; a byte
// that starts no valid sequence is taken alone and is no white space.
Decoded decode_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const auto continuation = [&](std::size_t k) {
    return i + k < text.size() && (byte(k) & 0xC0U) == 0x80U;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80U) return {lead, 1};
  if ((lead & 0xE0U) == 0xC0U && continuation(1)) {
    return {((lead & 0x1FU) << 6U) | (byte(1) & 0x3FU), 2};
  }
  if ((lead & 0xF0U) == 0xE0U && continuation(1) && continuation(2)) {
    return {((lead & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU), 3};
  }
  if ((lead & 0xF8U) == 0xF0U && continuation(1) && continuation(2) && continuation(3)) {
    return {((lead & 0x07U) << 18U) | ((byte(1) & 0x3FU) << 12U) | ((byte(2) & 0x3FU) << 6U) |
                (byte(3) & 0x3FU),
            4};
  }
  return {0xFFFD, 1};
}

// The start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U) {
    --start;
  }
  return start;
}

}  // namespace

// https://www.unicode.org/Public/UCD/latest/ucd/PropList.txt, White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t word_start = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_at(text, i);
    if (is_white_space(d.code_point)) {
      if (in_word) words.emplace_back(text.substr(word_start, i - word_start));
      in_word = false;
    } else if (!in_word) {
      word_start = i;
      in_word = true;
    }
    i += d.length;
  }
  if (in_word) words.emplace_back(text.substr(word_start));
  return words;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    const Decoded d = decode_at(text, start);
    if (start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zirorez::supervisor
