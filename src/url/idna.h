// Domain to ASCII (https://url.spec.whatwg.org/#concept-domain-to-ascii),
// supplied per platform: idna_icu.cpp (ICU's UTS #46) and idna_win32.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zirorez::url {

// Runs UTS #46 ToASCII on `domain` (UTF-8) with CheckHyphens false,
// CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules = be_strict,
// Transitional_Processing false and VerifyDnsLength = be_strict. Absent on
// any error.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace zirorez::url
