// Percent-encoding and decoding of URL text
// (https://url.spec.whatwg.org/#percent-encoded-bytes). Private to the URL
// parser.
#pragma once

#include <array>
#include <cstddef>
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

namespace encode_tables {

// One table per set over the ASCII range; bytes from 0x7F up are in every set.
using AsciiSet = std::array<bool, 128>;

constexpr AsciiSet with(AsciiSet set, std::string_view added) {
  for (char c : added) set[static_cast<std::size_t>(c)] = true;
  return set;
}

constexpr AsciiSet make_c0_control() {
  AsciiSet set{};
  for (std::size_t c = 0; c < 0x20; ++c) set[c] = true;
  set[0x7F] = true;
  return set;
}

inline constexpr AsciiSet kC0Control = make_c0_control();
inline constexpr AsciiSet kFragment = with(kC0Control, " \"<>`");
inline constexpr AsciiSet kQuery = with(kC0Control, " \"#<>");
inline constexpr AsciiSet kSpecialQuery = with(kQuery, "'");
inline constexpr AsciiSet kPath = with(kQuery, "?^`{}");
inline constexpr AsciiSet kUserinfo = with(kPath, "/:;=@[\\]|");

constexpr const AsciiSet& table(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control:
      return kC0Control;
    case EncodeSet::fragment:
      return kFragment;
    case EncodeSet::query:
      return kQuery;
    case EncodeSet::special_query:
      return kSpecialQuery;
    case EncodeSet::path:
      return kPath;
    case EncodeSet::userinfo:
      return kUserinfo;
  }
  return kC0Control;
}

}  // namespace encode_tables

// Whether `byte` of UTF-8 text is encoded under `set`. Every byte of a
// non-ASCII code point is in every set.
inline bool in_encode_set(unsigned char byte, EncodeSet set) {
  return byte >= 0x80 || encode_tables::table(set)[byte];
}

// https://url.spec.whatwg.org/#utf-8-percent-encode, applied to one byte of
// the UTF-8 form of a code point: appends the byte or its "%XX" form. Inline:
// the parser calls it for nearly every byte of its input.
inline void append_percent_encoded(char byte, EncodeSet set, std::string& out) {
  const auto value = static_cast<unsigned char>(byte);
  if (!in_encode_set(value, set)) {
    out.push_back(byte);
    return;
  }
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  const char encoded[] = {'%', kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
  out.append(encoded, sizeof encoded);
}

// The same for every byte of `text`.
void append_percent_encoded(std::string_view text, EncodeSet set, std::string& out);

// https://url.spec.whatwg.org/#percent-decode: "%" and two hex digits become
// the byte they name; everything else is kept.
std::string percent_decode(std::string_view input);

}  // namespace zirorez::url::detail
