// libFuzzer target for the URL parser: no input may crash it or trip a
// sanitizer, and a URL's serialization must parse back to itself.
//
// The input is split at its first newline: the text before it is parsed
// alone and against a few fixed bases, the text after it (when present) is
// parsed as a base for the first part.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

namespace url = zirorez::url;

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// Checks what the getters promise about each other, and that the
// serialization is a fixed point.
void check(const url::Url& parsed) {
  const std::string href = parsed.href();
  const std::string origin = parsed.origin();
  const std::string protocol = parsed.protocol();
  const std::string hash = parsed.hash();
  if (href.compare(0, protocol.size(), protocol) != 0)
    fail("href without its protocol", href, protocol);
  if (href.size() < hash.size() ||
      href.compare(href.size() - hash.size(), hash.size(), hash) != 0) {
    fail("href without its hash", href, hash);
  }
  const std::string& scheme = parsed.scheme();
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    const std::string tuple = protocol + "//" + parsed.host();
    if (origin != tuple) fail("origin is not protocol, // and host", origin, tuple);
  }
  for (char c : href) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      fail("href holds a control or non-ASCII byte", href, "");
    }
  }

  const std::optional<url::Url> again = url::parse(href);
  if (!again) fail("href does not parse", href, "");
  if (again->href() != href) fail("href changes when parsed again", href, again->href());
  if (again->origin() != origin) fail("origin changes when parsed again", origin, again->origin());
}

const url::Url& base(std::string_view text) {
  static const auto parse_or_die = [](std::string_view t) {
    auto parsed = url::parse(t);
    if (!parsed) std::abort();
    return *parsed;
  };
  static const url::Url http = parse_or_die("http://user:pw@127.0.0.1:8765/a/b/c?q#f");
  static const url::Url file = parse_or_die("file:///C:/dir/file");
  static const url::Url non_special = parse_or_die("web+demo://host/a/b?q");
  static const url::Url opaque = parse_or_die("data:text/plain,x");
  if (text == "file") return file;
  if (text == "non_special") return non_special;
  if (text == "opaque") return opaque;
  return http;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = all.find('\n');
  const std::string_view input = all.substr(0, newline);

  if (auto parsed = url::parse(input)) check(*parsed);
  for (const char* which : {"http", "file", "non_special", "opaque"}) {
    if (auto parsed = url::parse(input, &base(which))) check(*parsed);
  }
  if (newline != std::string_view::npos) {
    if (auto own_base = url::parse(all.substr(newline + 1))) {
      check(*own_base);
      if (auto parsed = url::parse(input, &*own_base)) check(*parsed);
    }
  }
  return 0;
}
