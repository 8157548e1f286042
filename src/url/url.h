// URLs as the WHATWG URL Standard defines them (https://url.spec.whatwg.org/).
//
// Everything the shell decides about an address (is it http on 127.0.0.1,
// is it on the backend's origin) goes through this parser, so it must agree
// with the webview on every input. Strings in and out are UTF-8; input that
// is not valid UTF-8 is read with U+FFFD for each bad sequence, as a browser
// would convert it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zirorez::url {

// A parsed URL. Values are immutable once parsed; copy freely. The getters
// return exactly what the URL Standard's API of the same name returns.
class Url {
 public:
  // https://url.spec.whatwg.org/#dom-url-href
  std::string href() const;
  std::string protocol() const;  // "http:"
  std::string username() const;
  std::string password() const;
  std::string host() const;  // hostname and ":port" when there is a port
  std::string hostname() const;
  std::string port() const;  // "" when absent or the scheme's default
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

  // The scheme without its colon, lower case ("http").
  const std::string& scheme() const { return scheme_; }
  // The serialized host; absent for URLs without one (a "data:" URL, say).
  const std::optional<std::string>& serialized_host() const { return host_; }
  // The port; absent when the URL gives none or the scheme's default.
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_.has_value(); }

  // https://url.spec.whatwg.org/#concept-url-origin, serialized by
  // https://html.spec.whatwg.org/#ascii-serialisation-of-an-origin:
  // "http://127.0.0.1:8765" for a tuple origin, "null" for an opaque one.
  std::string origin() const;

 private:
  friend class Parser;

  void append_port(std::string& output) const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  // Exactly one of these is used: an opaque path, or a list of segments
  // kept serialized ("/a/b"; empty for no segments), so that a path of a
  // million segments is still one string.
  std::optional<std::string> opaque_path_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// https://url.spec.whatwg.org/#concept-url-parser (the basic parser, no
// state override). Absent on failure. Safe to call from any thread; its time
// grows linearly with the input.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace zirorez::url
