// The one UTF-8 decoder, and the readers built on it: whole-text checks,
// repair, and the streaming validator fed a byte at a time.
#include "base/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zirorez::utf8 {
namespace {

using ::testing::HasSubstr;

struct DecodeRow {
  std::string_view bytes;
  char32_t code_point;
  std::size_t length;
  Step step;
};

// Characters at each length's bounds, and each way a sequence goes wrong.
constexpr DecodeRow decode_rows[] = {
    {"A", U'A', 1, Step::character},
    {"\x7F", 0x7F, 1, Step::character},
    {"\xC2\x80", 0x80, 2, Step::character},
    {"\xDF\xBF", 0x7FF, 2, Step::character},
    {"\xE0\xA0\x80", 0x800, 3, Step::character},
    {"\xED\x9F\xBF", 0xD7FF, 3, Step::character},
    {"\xEE\x80\x80", 0xE000, 3, Step::character},
    {"\xEF\xBF\xBF", 0xFFFF, 3, Step::character},
    {"\xF0\x90\x80\x80", 0x10000, 4, Step::character},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, Step::character},
    {"\x80", 0xFFFD, 1, Step::ill_formed},
    {"\xC0\xAF", 0xFFFD, 1, Step::ill_formed},  // overlong lead
    {"\xC1\xBF", 0xFFFD, 1, Step::ill_formed},
    {"\xE0\x80\x80", 0xFFFD, 1, Step::ill_formed},  // overlong
    {"\xED\xA0\x80", 0xFFFD, 1, Step::ill_formed},  // surrogate
    {"\xF0\x80\x80\x80", 0xFFFD, 1, Step::ill_formed},
    {"\xF4\x90\x80\x80", 0xFFFD, 1, Step::ill_formed},  // above U+10FFFF
    {"\xF5\x80\x80\x80", 0xFFFD, 1, Step::ill_formed},
    {"\xFF", 0xFFFD, 1, Step::ill_formed},
    {"\xE2\x82"
     "A",
     0xFFFD, 2, Step::ill_formed},  // cut by an ASCII byte
    {"\xF0\x9F\x98"
     "A",
     0xFFFD, 3, Step::ill_formed},
    {"\xC3", 0xFFFD, 1, Step::cut_off},
    {"\xE2\x82", 0xFFFD, 2, Step::cut_off},
    {"\xF0\x9F\x98", 0xFFFD, 3, Step::cut_off},
};

TEST(Decode, OneCharacterAtATime) {
  for (const DecodeRow& row : decode_rows) {
    const Decoded decoded = decode(row.bytes, 0);
    EXPECT_EQ(decoded.code_point, row.code_point) << testing::PrintToString(row.bytes);
    EXPECT_EQ(decoded.length, row.length) << testing::PrintToString(row.bytes);
    EXPECT_EQ(decoded.step, row.step) << testing::PrintToString(row.bytes);
  }
}

// Every scalar value, written and read back: the one writer and the one
// reader agree on each character's bytes, and the length is the shortest.
TEST(AppendUtf8, EveryScalarValueDecodesBackToItself) {
  std::string bytes;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    bytes.clear();
    append_utf8(bytes, c);
    const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    ASSERT_EQ(bytes.size(), length) << std::hex << static_cast<unsigned>(c);
    const Decoded decoded = decode(bytes, 0);
    ASSERT_EQ(decoded.step, Step::character) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(decoded.code_point, c);
    ASSERT_EQ(decoded.length, length);
  }
}

TEST(AppendUtf8, AppendsToWhatIsThere) {
  std::string text = "a";
  append_utf8(text, U'\u00e9');
  append_utf8(text, U'\U0001D11E');
  EXPECT_EQ(text, "a\xC3\xA9\xF0\x9D\x84\x9E");
}

bool valid_fed_byte_by_byte(std::string_view bytes) {
  Validator validator;
  for (char byte : bytes) validator.feed(std::string_view(&byte, 1));
  return validator.complete();
}

// Every sequence of one or two bytes, and of three bytes after a lead of a
// longer character and a continuation byte (with and without an ASCII byte
// after them): the whole-
// text check, the validator fed a byte at a time and fed at once, and the
// repair agree.
TEST(Decode, EveryReaderAgreesOnShortSequences) {
  std::string bytes;
  const auto check = [&] {
    const bool valid = is_valid(bytes);
    Validator whole;
    whole.feed(bytes);
    ASSERT_EQ(whole.complete(), valid) << testing::PrintToString(bytes);
    ASSERT_EQ(valid_fed_byte_by_byte(bytes), valid) << testing::PrintToString(bytes);
    const std::string repaired = repair(bytes);
    ASSERT_TRUE(is_valid(repaired)) << testing::PrintToString(bytes);
    if (valid) {
      ASSERT_EQ(repaired, bytes);
    } else {
      ASSERT_THAT(repaired, HasSubstr("\xEF\xBF\xBD"));
    }
  };
  for (unsigned first = 0; first < 256; ++first) {
    bytes.assign(1, static_cast<char>(first));
    check();
    for (unsigned second = 0; second < 256; ++second) {
      bytes.assign({static_cast<char>(first), static_cast<char>(second)});
      check();
      if (first < 0xE0 || second < 0x80 || second > 0xBF) continue;
      for (unsigned third = 0; third < 256; ++third) {
        bytes.assign(
            {static_cast<char>(first), static_cast<char>(second), static_cast<char>(third)});
        check();
        bytes.push_back('x');
        check();
      }
    }
  }
}

TEST(Repair, EachMaximalIllFormedSubsequenceBecomesOneReplacement) {
  EXPECT_EQ(repair("a\xF0\x9F\x98"
                   "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(repair("\xE0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(repair("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(repair("\xE2\x82\xAC\xFF"), "\xE2\x82\xAC\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zirorez::utf8
