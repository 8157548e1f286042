// Host parsing and serialization (https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)).
// Private to the URL parser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zirorez::url::detail {

// Special schemes have domains and IP addresses as hosts; the others have
// opaque hosts (or IPv6 addresses).
enum class HostKind { domain, opaque };

// https://url.spec.whatwg.org/#concept-host-parser, giving the host already
// serialized (https://url.spec.whatwg.org/#concept-host-serializer). Absent
// on failure. `input` is UTF-8 and not empty.
std::optional<std::string> parse_host(std::string_view input, HostKind kind);

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input);

}  // namespace zirorez::url::detail
