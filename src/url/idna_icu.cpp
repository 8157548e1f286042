// Domain to ASCII through ICU's UTS #46 implementation.
#include <unicode/uidna.h>

#include <cstdint>
#include <string>

#include "url/idna.h"

namespace zirorez::url {
namespace {

// ICU reports these for conditions that the URL parser does not check:
// hyphens anywhere (CheckHyphens is false), and empty or over-long labels
// and names unless DNS lengths are verified (VerifyDnsLength = be_strict).
constexpr std::uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One converter per strictness for the life of the process; ICU's UTS #46
// object is immutable and may be used from any thread at once.
const UIDNA* converter(bool be_strict) {
  const auto open = [](std::uint32_t options) -> const UIDNA* {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  };
  constexpr std::uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                     UIDNA_NONTRANSITIONAL_TO_ASCII |
                                     UIDNA_NONTRANSITIONAL_TO_UNICODE;
  static const UIDNA* const lenient = open(kOptions);
  static const UIDNA* const strict = open(kOptions | UIDNA_USE_STD3_RULES);
  return be_strict ? strict : lenient;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = converter(be_strict);
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  const auto input_length = static_cast<std::int32_t>(domain.size());

  // Most names fit in a buffer a little larger than the input; otherwise
  // ICU says how much it needs and the call is repeated once.
  std::string output(domain.size() + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length =
      uidna_nameToASCII_UTF8(idna, domain.data(), input_length, output.data(),
                             static_cast<std::int32_t>(output.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    output.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), input_length, output.data(),
                                    static_cast<std::int32_t>(output.size()), &info, &status);
  }
  if (U_FAILURE(status) || length < 0) return std::nullopt;

  std::uint32_t errors = info.errors & ~kHyphenErrors;
  if (!be_strict) errors &= ~kLengthErrors;
  if (errors != 0) return std::nullopt;
  output.resize(static_cast<std::size_t>(length));
  return output;
}

}  // namespace zirorez::url
