#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supervisor/white_space.h"

namespace zirorez::supervisor {
namespace {

using Words = std::vector<std::string>;

// Every character with the White_Space property, in UTF-8.
const std::vector<std::string>& white_space_characters() {
  static const std::vector<std::string> all = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  return all;
}

// Neighbours of white space that are not: zero-width space, the word joiner,
// the byte-order mark, the Mongolian vowel separator.
const std::vector<std::string>& look_alikes() {
  static const std::vector<std::string> all = {"\u200B", "\u2060", "\uFEFF", "\u180E",
                                               "\u001F", "\u00A1", "\u3001"};
  return all;
}

TEST(SplitAtWhiteSpace, EveryWhiteSpaceCharacterSeparatesWords) {
  for (const auto& space : white_space_characters()) {
    const std::string text = space + "prog" + space + space + "one" + space + "two" + space;
    EXPECT_EQ(split_at_white_space(text), (Words{"prog", "one", "two"}))
        << "separator bytes " << ::testing::PrintToString(space);
  }
}

TEST(SplitAtWhiteSpace, OtherCharactersStayInsideTheirWord) {
  for (const auto& other : look_alikes()) {
    EXPECT_EQ(split_at_white_space("a" + other + "b c"), (Words{"a" + other + "b", "c"}))
        << ::testing::PrintToString(other);
  }
}

TEST(SplitAtWhiteSpace, Table) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"", {}},
      {"   ", {}},
      {"\t\u3000\n", {}},
      {"/opt/zirorez/backend", {"/opt/zirorez/backend"}},
      {"/usr/bin/python3 -m zirorez.server", {"/usr/bin/python3", "-m", "zirorez.server"}},
      // Quotes have no meaning: a quoted path with a space still splits.
      {"\"C:\\Program Files\\b.exe\" --x", {"\"C:\\Program", "Files\\b.exe\"", "--x"}},
      {"'a b'", {"'a", "b'"}},
      {"naïve  日本", {"naïve", "日本"}},
  };
  for (const auto& [text, words] : cases) {
    EXPECT_EQ(split_at_white_space(text), words) << ::testing::PrintToString(text);
  }
}

TEST(TrimWhiteSpace, EveryWhiteSpaceCharacterIsTrimmedAtBothEnds) {
  for (const auto& space : white_space_characters()) {
    const std::string text = space + space + "http://127.0.0.1:8765/a b" + space;
    EXPECT_EQ(trim_white_space(text), "http://127.0.0.1:8765/a b")
        << ::testing::PrintToString(space);
  }
  for (const auto& other : look_alikes()) {
    const std::string text = other + "x" + other;
    EXPECT_EQ(trim_white_space(text), text) << ::testing::PrintToString(other);
  }
}

TEST(TrimWhiteSpace, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"\u2029", ""},
      {"x", "x"},
      {"  é  ", "é"},
      {"\u00A0日\u00A0", "日"},
      {"a\u2003b", "a\u2003b"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_white_space(text), trimmed) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace zirorez::supervisor
