#include "supervisor/white_space.h"

#include <cstddef>

#include "base/utf8.h"

namespace zirorez::supervisor {
namespace {

using utf8::Decoded;

// The character that starts at `text[i]`. Text here is valid UTF-8; an
// ill-formed sequence reads as U+FFFD, which is no white space.
Decoded decode_at(std::string_view text, std::size_t i) { return utf8::decode(text, i); }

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
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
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
