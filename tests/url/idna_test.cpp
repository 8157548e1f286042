// Domain to ASCII as the platform's IDNA layer does it (ICU here, the
// system's IDNA on Windows): the same table must hold for each.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "url/idna.h"

namespace zirorez::url {
namespace {

enum class Rules { url, strict };

struct IdnaCase {
  std::string name;
  std::string domain;
  Rules rules;
  std::optional<std::string> expected;  // absent: an error
};

void PrintTo(const IdnaCase& c, std::ostream* out) { *out << c.name; }

std::vector<IdnaCase> cases() {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  return {
      {"ascii_kept", "example.com", Rules::url, "example.com"},
      {"upper_case_mapped", "EXAMPLE.Com", Rules::url, "example.com"},
      {"full_width_mapped", "\xEF\xBC\xA1\xEF\xBC\xA2.com", Rules::url, "ab.com"},
      {"full_width_digits_mapped", "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", Rules::url,
       "127.0.0.1"},
      {"non_ascii_to_punycode",
       "B\xC3\xBC"
       "cher.example",
       Rules::url, "xn--bcher-kva.example"},
      {"sharp_s_kept_nontransitional", "fa\xC3\x9F.de", Rules::url, "xn--fa-hia.de"},
      {"soft_hyphen_ignored",
       "a\xC2\xAD"
       "b.com",
       Rules::url, "ab.com"},
      {"valid_punycode_kept", "xn--bcher-kva.example", Rules::url, "xn--bcher-kva.example"},
      {"invalid_punycode_refused", "xn--a.\xC3\xA9", Rules::url, std::nullopt},
      {"punycode_with_non_ascii_refused", "xn--te\xC5\xA1la", Rules::url, std::nullopt},
      {"leading_hyphen_allowed", "-x.\xC3\xA9", Rules::url, "-x.xn--9ca"},
      {"hyphens_3_4_allowed", "ab--c.\xC3\xA9", Rules::url, "ab--c.xn--9ca"},
      {"zero_width_non_joiner_refused",
       "a\xE2\x80\x8C"
       "b.com",
       Rules::url, std::nullopt},
      {"bidi_rule_refused",
       "\xD7\x90"
       "a.com",
       Rules::url, std::nullopt},
      {"replacement_character_refused", "a\xEF\xBF\xBD.com", Rules::url, std::nullopt},
      {"underscore_allowed", "a_b.\xC3\xA9", Rules::url, "a_b.xn--9ca"},
      {"underscore_refused_strict", "a_b.\xC3\xA9", Rules::strict, std::nullopt},
      {"long_label_allowed", label64 + ".\xC3\xA9", Rules::url, label64 + ".xn--9ca"},
      {"long_label_refused_strict", label64 + ".\xC3\xA9", Rules::strict, std::nullopt},
      {"label_of_63_allowed_strict", label63 + ".\xC3\xA9", Rules::strict, label63 + ".xn--9ca"},
      {"empty_label_allowed", "a..\xC3\xA9", Rules::url, "a..xn--9ca"},
      {"empty_label_refused_strict", "a..\xC3\xA9", Rules::strict, std::nullopt},
      {"ascii_kept_strict", "example.com", Rules::strict, "example.com"},
      {"ipv4_text_kept", "127.0.0.1", Rules::url, "127.0.0.1"},
      {"trailing_dot_kept", "example.com.", Rules::url, "example.com."},
      {"non_ascii_label_to_punycode",
       "b\xC3\xBC"
       "cher.de",
       Rules::url, "xn--bcher-kva.de"},
      {"upper_case_non_ascii_mapped",
       "B\xC3\x9C"
       "CHER.de",
       Rules::url, "xn--bcher-kva.de"},
      {"ideographic_full_stop_separates", "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82jp", Rules::url,
       "xn--wgv71a.jp"},
      {"valid_punycode_label_kept", "xn--bcher-kva.de", Rules::url, "xn--bcher-kva.de"},
      {"upper_case_punycode_mapped", "XN--BCHER-KVA.de", Rules::url, "xn--bcher-kva.de"},
      {"invalid_punycode_in_ascii_refused", "xn--a.com", Rules::url, std::nullopt},
      {"replacement_character_label_refused", "\xEF\xBF\xBD.com", Rules::url, std::nullopt},
      {"underscore_in_ascii_allowed", "a_b.com", Rules::url, "a_b.com"},
      {"underscore_in_ascii_refused_strict", "a_b.com", Rules::strict, std::nullopt},
      {"empty_ascii_label_allowed", "a..b", Rules::url, "a..b"},
      {"empty_ascii_label_refused_strict", "a..b", Rules::strict, std::nullopt},
  };
}

class DomainToAscii : public ::testing::TestWithParam<IdnaCase> {};

TEST_P(DomainToAscii, ConvertsOrRefuses) {
  const IdnaCase& c = GetParam();
  const std::optional<std::string> actual = domain_to_ascii(c.domain, c.rules == Rules::strict);
  EXPECT_EQ(actual, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DomainToAscii, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<IdnaCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace zirorez::url
