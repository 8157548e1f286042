// Domain to ASCII through the system's IDN conversion.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/idna.h"

namespace zirorez::url {
namespace {

struct IdnaCase {
  const char* input;
  bool be_strict;
  std::optional<std::string> expected;
};

class DomainToAscii : public ::testing::TestWithParam<IdnaCase> {};

TEST_P(DomainToAscii, MatchesTheUrlStandard) {
  EXPECT_EQ(domain_to_ascii(GetParam().input, GetParam().be_strict), GetParam().expected)
      << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomainToAscii,
    ::testing::Values(
        IdnaCase{"example.com", false, "example.com"},
        IdnaCase{"EXAMPLE.Com", false, "example.com"}, IdnaCase{"127.0.0.1", false, "127.0.0.1"},
        IdnaCase{"a..b", false, "a..b"}, IdnaCase{"example.com.", false, "example.com."},
        IdnaCase{"b\xc3\xbc"
                 "cher.de",
                 false, "xn--bcher-kva.de"},
        IdnaCase{"B\xc3\x9c"
                 "CHER.de",
                 false, "xn--bcher-kva.de"},
        IdnaCase{"\xe6\x97\xa5\xe6\x9c\xac\xe3\x80\x82jp", false, "xn--wgv71a.jp"},
        IdnaCase{"xn--bcher-kva.de", false, "xn--bcher-kva.de"},
        IdnaCase{"XN--BCHER-KVA.de", false, "xn--bcher-kva.de"},
        IdnaCase{"xn--a.com", false, std::nullopt},
        IdnaCase{"\xef\xbf\xbd.com", false, std::nullopt}, IdnaCase{"a_b.com", false, "a_b.com"},
        IdnaCase{"a_b.com", true, std::nullopt}, IdnaCase{"example.com", true, "example.com"},
        IdnaCase{"a..b", true, std::nullopt}));

}  // namespace
}  // namespace zirorez::url
