// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zirorez::utf8 {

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
  bool complete() const { return valid_ && needed_ == 0; }
  void reset() { *this = Validator(); }

 private:
  bool valid_ = true;
  int needed_ = 0;            // continuation bytes still expected
  unsigned char lower_ = 0x80;  // bounds of the next continuation byte
  unsigned char upper_ = 0xBF;
};

}  // namespace zirorez::utf8
