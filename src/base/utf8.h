// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF. `decode` is the one place that knows the rules; every
// other reader of UTF-8 in the program decodes through it, or is held to it
// by a test or a fuzzer. `append_utf8` is the one writer.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zirorez::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

// What one step of decoding found.
enum class Step {
  character,   // a well-formed character
  ill_formed,  // a maximal ill-formed subsequence
  cut_off,     // well-formed so far, but the bytes end before the character
};

struct Decoded {
  char32_t code_point;  // U+FFFD unless `step` is Step::character
  std::size_t length;   // bytes taken, at least 1
  Step step;
};

// https://encoding.spec.whatwg.org/#utf-8-decoder, one character: what
// starts at `bytes[at]`, which must exist. After an ill-formed sequence,
// decoding goes on where the Encoding Standard's decoder goes on.
Decoded decode(std::string_view bytes, std::size_t at);

// Appends the UTF-8 form of `code_point`, which must be a scalar value (at
// most U+10FFFF, not a surrogate): one to four bytes.
void append_utf8(std::string& out, char32_t code_point);

// Whether `bytes` is entirely valid UTF-8.
bool is_valid(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD, as
// the Encoding Standard's UTF-8 decoder does.
std::string repair(std::string_view bytes);

// Streaming check for text that arrives in pieces: feed the pieces in order,
// then ask `complete` at the end of the text.
class Validator {
 public:
  // Feeds the next piece. Returns false once the text is known to be invalid.
  bool feed(std::string_view piece);
  // Whether everything fed so far is valid and ends on a character boundary.
  bool complete() const { return valid_ && open_size_ == 0; }
  void reset() { *this = Validator(); }

 private:
  bool valid_ = true;
  // The start of a character cut by the end of the last piece.
  std::array<char, 4> open_{};
  std::size_t open_size_ = 0;
};

}  // namespace zirorez::utf8
