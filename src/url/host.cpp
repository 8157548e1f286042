#include "url/host.h"

#include <cstddef>

#include "base/hex.h"
#include "base/utf8.h"
#include "url/idna.h"
#include "url/percent_encode.h"

namespace zirorez::url::detail {
namespace {

constexpr int kEof = -1;

// Numbers above every value an address can hold stay at this bound, so that
// a part of a million digits neither overflows nor takes long.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// https://url.spec.whatwg.org/#ipv4-number-parser (without its validation
// error flag, which only feeds diagnostics).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  // 3. Let R be 10.
  int radix = 10;
  // 4. If input starts with "0x" or "0X", remove them and set R to 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // 5. Otherwise, if input starts with "0", remove it and set R to 8.
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return 0.
  // 7. If input contains a code point that is not a radix-R digit, failure.
  // 8. Let output be input read as a radix-R number.
  std::uint64_t output = 0;
  for (char c : input) {
    int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    if (output < kTooLarge) {
      output = output * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    }
  }
  return output < kTooLarge ? output : kTooLarge;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> parse_opaque_host(std::string_view input) {
  // 1. If input contains a forbidden host code point, return failure.
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  // 4. Return the result of running UTF-8 percent-encode on input using the
  //    C0 control percent-encode set.
  std::string output;
  append_percent_encoded(input, EncodeSet::c0_control, output);
  return output;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false.
std::optional<std::string> url_domain_to_ascii(std::string_view domain) {
  // 1. Let result be UTS #46 ToASCII of domain; for an ASCII domain that is
  //    ASCII lower-casing. Labels that start with "xn--" are kept as they
  //    stand, valid Punycode or not, as browsers keep them.
  std::optional<std::string> result;
  if (is_ascii(domain)) {
    result.emplace(domain);
    for (char& c : *result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    result = domain_to_ascii(domain, false);
  }
  // 2. If result is a failure value, return failure.
  if (!result) return std::nullopt;
  // 3. If result is the empty string, return failure.
  if (result->empty()) return std::nullopt;
  // 4. If result contains a forbidden domain code point, return failure.
  for (char c : *result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, HostKind kind) {
  // 1. If input starts with "[", then:
  if (!input.empty() && input.front() == '[') {
    // 1. If input does not end with "]", return failure.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    // 2. Return the result of IPv6 parsing input with brackets removed.
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    std::string host(1, '[');
    host += serialize_ipv6(*address);
    host += ']';
    return host;
  }
  // 2. If isOpaque is true, return the result of opaque-host parsing input.
  if (kind == HostKind::opaque) return parse_opaque_host(input);
  // 4. Let domain be the result of running UTF-8 decode without BOM on the
  //    percent-decoding of input.
  //    The input is valid UTF-8 already, so without "%" it is the domain.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = utf8::repair(percent_decode(input));
    domain = decoded;
  }
  // 5. Let asciiDomain be the result of running domain to ASCII.
  // 6. If asciiDomain is failure, return failure.
  auto ascii_domain = url_domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // 7. If asciiDomain ends in a number, return the result of IPv4 parsing it.
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  // 8. Return asciiDomain.
  return ascii_domain;
}

bool ends_in_a_number(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on ".".
  // 2. If the last item in parts is the empty string: if parts's size is 1,
  //    return false; otherwise remove the last item.
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);
  // 3. Let last be the last item in parts.
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4. If last is non-empty and contains only ASCII digits, return true.
  bool all_digits = !last.empty();
  for (char c : last) {
    if (!is_ascii_digit(c)) all_digits = false;
  }
  if (all_digits) return true;
  // 5. If parsing last as an IPv4 number does not return failure, return true.
  // 6. Return false.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on ".".
  // 2. If the last item in parts is the empty string, remove it when parts
  //    has more than one item.
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  // 3. If parts's size is greater than 4, return failure.
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    if (count == parts.size()) return std::nullopt;
    const std::size_t dot = input.find('.', start);
    parts[count++] = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // 4. Let numbers be an empty list.
  std::array<std::uint64_t, 4> numbers{};
  // 5. For each part: parse it as an IPv4 number; on failure return failure.
  for (std::size_t i = 0; i < count; ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  // 7. If any but the last item in numbers is greater than 255, failure.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // 8. If the last item is at least 256^(5 - numbers's size), failure.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  // 9. Let ipv4 be the last item in numbers.
  std::uint64_t ipv4 = numbers[count - 1];
  // 10-11. Add each other item n times 256^(3 - its index).
  for (std::size_t counter = 0; counter + 1 < count; ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // 1. Let address be a new IPv6 address whose pieces are all 0.
  std::array<std::uint16_t, 8> address{};
  // 2. Let pieceIndex be 0.
  std::size_t piece_index = 0;
  // 3. Let compress be null.
  std::optional<std::size_t> compress;
  // 4. Let pointer be a pointer for input.
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };

  // 5. If c is ":", then:
  if (at(pointer) == ':') {
    // 1. If remaining does not start with ":", return failure.
    if (at(pointer + 1) != ':') return std::nullopt;
    // 2. Increase pointer by 2.
    pointer += 2;
    // 3. Increase pieceIndex by 1 and then set compress to pieceIndex.
    compress = ++piece_index;
  }

  // 6. While c is not the EOF code point:
  while (at(pointer) != kEof) {
    // 1. If pieceIndex is 8, return failure.
    if (piece_index == 8) return std::nullopt;
    // 2. If c is ":", then:
    if (at(pointer) == ':') {
      // 1. If compress is non-null, return failure.
      if (compress) return std::nullopt;
      // 2. Increase pointer and pieceIndex by 1, set compress to pieceIndex,
      //    and then continue.
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    // 3. Let value and length be 0.
    unsigned value = 0;
    std::size_t length = 0;
    // 4. While length is less than 4 and c is an ASCII hex digit, add it to
    //    value in base 16 and increase pointer and length by 1.
    while (length < 4 && hex_digit_value(at(pointer)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // 5. If c is ".", then:
    if (at(pointer) == '.') {
      // 1. If length is 0, return failure.
      if (length == 0) return std::nullopt;
      // 2. Decrease pointer by length.
      pointer -= length;
      // 3. If pieceIndex is greater than 6, return failure.
      if (piece_index > 6) return std::nullopt;
      // 4. Let numbersSeen be 0.
      int numbers_seen = 0;
      // 5. While c is not the EOF code point:
      while (at(pointer) != kEof) {
        // 1. Let ipv4Piece be null.
        std::optional<unsigned> ipv4_piece;
        // 2. If numbersSeen is greater than 0: if c is "." and numbersSeen is
        //    less than 4, increase pointer by 1; otherwise return failure.
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        // 3. If c is not an ASCII digit, return failure.
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        // 4. While c is an ASCII digit:
        while (is_ascii_digit(at(pointer))) {
          // 1. Let number be c interpreted as decimal number.
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          // 2-4. A piece may not have a leading zero.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          // 5. If ipv4Piece is greater than 255, return failure.
          if (*ipv4_piece > 255) return std::nullopt;
          // 6. Increase pointer by 1.
          ++pointer;
        }
        // 5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        // 6. Increase numbersSeen by 1.
        ++numbers_seen;
        // 7. If numbersSeen is 2 or 4, increase pieceIndex by 1.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // 6. If numbersSeen is not 4, return failure.
      if (numbers_seen != 4) return std::nullopt;
      // 7. Break.
      break;
    }
    // 6. Otherwise, if c is ":": increase pointer by 1; if c is then the EOF
    //    code point, return failure.
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      // 7. Otherwise, if c is not the EOF code point, return failure.
      return std::nullopt;
    }
    // 8. Set address[pieceIndex] to value.
    address[piece_index] = static_cast<std::uint16_t>(value);
    // 9. Increase pieceIndex by 1.
    ++piece_index;
  }

  // 7. If compress is non-null, move the pieces after it to the end.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Otherwise, if pieceIndex is not 8, return failure.
    return std::nullopt;
  }
  // 9. Return address.
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) output.push_back('.');
  }
  return output;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // 2. Let compress be the index of the first longest run of two or more
  //    zero pieces, if any.
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  // 3. Let ignore0 be false.
  bool ignore0 = false;
  std::string output;
  // 4. For each pieceIndex in the range 0 to 7, inclusive:
  for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
    // 1-2. Skip the zeros that compression stands for.
    if (ignore0 && address[piece_index] == 0) continue;
    ignore0 = false;
    // 3. If compress is pieceIndex, append "::" (or ":" after a piece),
    //    set ignore0 to true and continue.
    if (compress == piece_index) {
      output += piece_index == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // 4. Append address[pieceIndex] as the shortest lower-case hex number.
    const unsigned piece = address[piece_index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        output.push_back(hex::lower_digits[digit]);
        started = true;
      }
    }
    // 5. If pieceIndex is not 7, append ":".
    if (piece_index != 7) output.push_back(':');
  }
  return output;
}

}  // namespace zirorez::url::detail
