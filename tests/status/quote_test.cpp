#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "status/status.h"

namespace zirorez::status {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

struct QuoteCase {
  std::string_view name;
  std::string text;
  std::string quoted;
};

// Written out by hand: the escapes a page script and a JSON parser both
// read back as the original characters.
const std::vector<QuoteCase>& quote_cases() {
  static const std::vector<QuoteCase> cases = {
      {"empty", "", R"("")"},
      {"plain_ascii", "port 8765 is in use", R"("port 8765 is in use")"},
      {"line_feed_short_form", "a\nb", R"("a\nb")"},
      {"quotation_mark", "say \"hi\"", R"("say \"hi\"")"},
      {"backslash", "C:\\Program Files\\zirorez", R"("C:\\Program Files\\zirorez")"},
      {"tab_long_form", "a\tb", R"("a\u0009b")"},
      {"carriage_return_long_form", "a\r\nb", R"("a\u000d\nb")"},
      {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
      {"unit_separator", "\x1f", R"("\u001f")"},
      {"every_other_control",
       "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18"
       "\x19\x1a\x1b\x1c\x1d\x1e",
       R"("\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008\u000b\u000c\u000e\u000f)"
       R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
       R"(\u001d\u001e")"},
      {"line_separator", "a\u2028b", R"("a\u2028b")"},
      {"paragraph_separator", "a\u2029b", R"("a\u2029b")"},
      {"neighbours_of_separators_pass", "\u2027\u202a\u2020", "\"\u2027\u202a\u2020\""},
      {"apostrophe_solidus_delete_pass", "it's a/b\x7f", "\"it's a/b\x7f\""},
      {"markup_passes", "<b>bold</b> & <script>", R"("<b>bold</b> & <script>")"},
      {"non_ascii_letters_pass", "Grüße, 日本語, 𝄞", "\"Grüße, 日本語, 𝄞\""},
      {"windows_path_then_message", "C:\\Users\\Ann \"Q\"\\backend.exe\nwas not found",
       R"("C:\\Users\\Ann \"Q\"\\backend.exe\nwas not found")"},
      {"invalid_utf8_becomes_replacement",
       "a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  return cases;
}

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuoteForScript : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteForScript, EscapesExactlyTheTableCharacters) {
  EXPECT_EQ(quote_for_script(GetParam().text), GetParam().quoted);
}

TEST_P(QuoteForScript, JsonParserReadsBackTheText) {
  const QuoteCase& c = GetParam();
  const auto parsed = nlohmann::json::parse(quote_for_script(c.text));
  ASSERT_TRUE(parsed.is_string());
  // Text that is not UTF-8 comes back as the webview would read it.
  EXPECT_EQ(parsed.get<std::string>(), utf8::repair(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, QuoteForScript, ::testing::ValuesIn(quote_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Every scalar value, one per literal, in chunks: the JSON parser reads each
// literal back as the text that was quoted.
TEST(QuoteForScriptRoundTrip, EveryScalarValue) {
  std::string text;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    utf8::append_utf8(text, c);
    if (text.size() >= 4096 || c == 0x10FFFF) {
      const std::string quoted = quote_for_script(text);
      ASSERT_EQ(nlohmann::json::parse(quoted).get<std::string>(), text)
          << "chunk ending at U+" << std::hex << static_cast<unsigned>(c);
      // No raw control character and no raw line separator survives.
      for (char byte : quoted) ASSERT_GE(static_cast<unsigned char>(byte), 0x20);
      ASSERT_THAT(quoted, Not(AnyOf(HasSubstr("\u2028"), HasSubstr("\u2029"))));
      text.clear();
    }
  }
}

constexpr std::string_view prefix =
    "document.getElementById('state').textContent='zirorez could not start.';"
    "document.getElementById('bar').style.display='none';"
    "document.getElementById('why').textContent=";

TEST(FailureScript, IsPrefixQuotedTextAndSemicolon) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", std::string(prefix) + "\"\";"},
      {"port 8765 is in use", std::string(prefix) + "\"port 8765 is in use\";"},
      {"a\"b\nc", std::string(prefix) + R"("a\"b\nc";)"},
  };
  for (const auto& [text, script] : cases) {
    EXPECT_EQ(failure_script(text), script) << text;
  }
}

}  // namespace
}  // namespace zirorez::status
