// Percent-encoding and decoding of URL text
// (https://url.spec.whatwg.org/#percent-encoded-bytes). Private to the URL
// parser.
#pragma once

#include <string>
#include <string_view>

namespace zirorez::url::detail {

// The encode sets, each a superset of the one before it except that the
// special-query set adds only "'" to the query set.
enum class EncodeSet {
  c0_control,     // https://url.spec.whatwg.org/#c0-control-percent-encode-set
  fragment,       // https://url.spec.whatwg.org/#fragment-percent-encode-set
  query,          // https://url.spec.whatwg.org/#query-percent-encode-set
  special_query,  // https://url.spec.whatwg.org/#special-query-percent-encode-set
  path,           // https://url.spec.whatwg.org/#path-percent-encode-set
  userinfo,       // https://url.spec.whatwg.org/#userinfo-percent-encode-set
};

// Whether `byte` of UTF-8 text is encoded under `set`. Every byte of a
// non-ASCII code point is in every set.
bool in_encode_set(unsigned char byte, EncodeSet set);

// https://url.spec.whatwg.org/#utf-8-percent-encode, applied to one byte of
// the UTF-8 form of a code point: appends the byte or its "%XX" form.
void append_percent_encoded(char byte, EncodeSet set, std::string& out);

// The same for every byte of `text`.
void append_percent_encoded(std::string_view text, EncodeSet set, std::string& out);

// https://url.spec.whatwg.org/#percent-decode: "%" and two hex digits become
// the byte they name; everything else is kept.
std::string percent_decode(std::string_view input);

}  // namespace zirorez::url::detail
