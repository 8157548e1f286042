// https://url.spec.whatwg.org/#concept-basic-url-parser, without a state
// override. The input is walked byte by byte: every code point the state
// machine looks at is ASCII, and a non-ASCII code point is only ever copied
// or percent-encoded, which gives the same result byte by byte.
#include <algorithm>
#include <cstddef>
#include <string>

#include "base/utf8.h"
#include "url/host.h"
#include "url/percent_encode.h"
#include "url/scheme.h"
#include "url/url.h"

namespace zirorez::url {
namespace {

using detail::EncodeSet;

constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char to_ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_ascii_lower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

// The first segment of a path kept as "/a/b".
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return path;
  return path.substr(1, path.find('/', 1) - 1);
}

// https://infra.spec.whatwg.org/#c0-control-or-space
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_ascii_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Steps 1 and 2 of the basic URL parser: strip leading and trailing C0
// controls and spaces, then drop every tab and newline. The result is a view
// of `input`, or of `storage` when something had to be dropped inside.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  if (std::none_of(input.begin(), input.end(), is_ascii_tab_or_newline)) return input;
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (!is_ascii_tab_or_newline(c)) cleaned.push_back(c);
  }
  storage = std::move(cleaned);
  return storage;
}

}  // namespace

class Parser {
 public:
  // `input` is valid UTF-8, cleaned, and outlives the parser.
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::optional<Url> run();

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // Each state handles c, the code point at pointer_ (kEof past the end),
  // and returns false when the input is no URL.
  bool scheme_start_state(int c);
  bool scheme_state(int c);
  bool no_scheme_state(int c);
  bool special_relative_or_authority_state(int c);
  bool path_or_authority_state(int c);
  bool relative_state(int c);
  bool relative_slash_state(int c);
  bool special_authority_slashes_state(int c);
  bool special_authority_ignore_slashes_state(int c);
  bool authority_state(int c);
  bool host_state(int c);
  bool port_state(int c);
  bool file_state(int c);
  bool file_slash_state(int c);
  bool file_host_state(int c);
  bool path_start_state(int c);
  bool path_state(int c);
  bool opaque_path_state(int c);
  bool query_state(int c);
  bool fragment_state(int c);

  // https://url.spec.whatwg.org/#is-special, asked for nearly every byte, so
  // worked out once when the scheme is set.
  bool special() const { return special_; }
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = detail::is_special_scheme(url_.scheme_);
  }
  // Whether c ends the authority, host, port or a path segment.
  bool is_end_of_segment(int c) const { return c == kEof || c == '/' || (special() && c == '\\'); }
  // https://url.spec.whatwg.org/#remaining
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  // The input from pointer_ to its end.
  std::string_view rest() const {
    const auto at = static_cast<std::size_t>(pointer_);
    return at < input_.size() ? input_.substr(at) : std::string_view();
  }
  void shorten_path();
  void append_segment(std::string_view segment) {
    url_.path_.push_back('/');
    url_.path_.append(segment);
  }
  void copy_authority_from_base();

  std::string_view input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
};

std::optional<Url> Parser::run() {
  const auto length = static_cast<std::ptrdiff_t>(input_.size());
  // Keep running the state machine until pointer points past the EOF code
  // point, which every state sees once (and again when it steps back).
  for (pointer_ = 0; pointer_ <= length; ++pointer_) {
    const int c = pointer_ < length
                      ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                      : kEof;
    bool ok = true;
    switch (state_) {
      case State::scheme_start:
        ok = scheme_start_state(c);
        break;
      case State::scheme:
        ok = scheme_state(c);
        break;
      case State::no_scheme:
        ok = no_scheme_state(c);
        break;
      case State::special_relative_or_authority:
        ok = special_relative_or_authority_state(c);
        break;
      case State::path_or_authority:
        ok = path_or_authority_state(c);
        break;
      case State::relative:
        ok = relative_state(c);
        break;
      case State::relative_slash:
        ok = relative_slash_state(c);
        break;
      case State::special_authority_slashes:
        ok = special_authority_slashes_state(c);
        break;
      case State::special_authority_ignore_slashes:
        ok = special_authority_ignore_slashes_state(c);
        break;
      case State::authority:
        ok = authority_state(c);
        break;
      case State::host:
        ok = host_state(c);
        break;
      case State::port:
        ok = port_state(c);
        break;
      case State::file:
        ok = file_state(c);
        break;
      case State::file_slash:
        ok = file_slash_state(c);
        break;
      case State::file_host:
        ok = file_host_state(c);
        break;
      case State::path_start:
        ok = path_start_state(c);
        break;
      case State::path:
        ok = path_state(c);
        break;
      case State::opaque_path:
        ok = opaque_path_state(c);
        break;
      case State::query:
        ok = query_state(c);
        break;
      case State::fragment:
        ok = fragment_state(c);
        break;
    }
    if (!ok) return std::nullopt;
  }
  return std::move(url_);
}

// https://url.spec.whatwg.org/#scheme-start-state
bool Parser::scheme_start_state(int c) {
  // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state
  //    to scheme state.
  if (is_ascii_alpha(c)) {
    buffer_.push_back(to_ascii_lower(c));
    state_ = State::scheme;
    return true;
  }
  // 2. Otherwise, set state to no scheme state and decrease pointer by 1.
  state_ = State::no_scheme;
  --pointer_;
  return true;
}

// https://url.spec.whatwg.org/#scheme-state
bool Parser::scheme_state(int c) {
  // 1. If c is an ASCII alphanumeric, "+", "-", or ".", append c, lowercased,
  //    to buffer.
  if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(to_ascii_lower(c));
    return true;
  }
  // 2. Otherwise, if c is ":", then:
  if (c == ':') {
    // 2. Set url's scheme to buffer.
    set_scheme(std::move(buffer_));
    // 4. Set buffer to the empty string.
    buffer_.clear();
    if (url_.scheme_ == "file") {
      // 5. If url's scheme is "file", set state to file state.
      state_ = State::file;
    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
      // 6. Otherwise, if url is special, base is non-null, and base's scheme
      //    is url's scheme, set state to special relative or authority state.
      state_ = State::special_relative_or_authority;
    } else if (special()) {
      // 7. Otherwise, if url is special, set state to special authority
      //    slashes state.
      state_ = State::special_authority_slashes;
    } else if (remaining().starts_with('/')) {
      // 8. Otherwise, if remaining starts with "/", set state to path or
      //    authority state and increase pointer by 1.
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      // 9. Otherwise, set url's path to the empty string and set state to
      //    opaque path state.
      url_.opaque_path_.emplace();
      state_ = State::opaque_path;
    }
    return true;
  }
  // 3. Otherwise, set buffer to the empty string, state to no scheme state,
  //    and start over (from the first code point in input).
  buffer_.clear();
  state_ = State::no_scheme;
  pointer_ = -1;
  return true;
}

// https://url.spec.whatwg.org/#no-scheme-state
bool Parser::no_scheme_state(int c) {
  // 1. If base is null, or base has an opaque path and c is not "#", failure.
  if (!base_ || (base_->opaque_path_ && c != '#')) return false;
  // 2. Otherwise, if base has an opaque path and c is "#", take base's
  //    scheme, path and query, set fragment to "" and state to fragment state.
  if (base_->opaque_path_ && c == '#') {
    set_scheme(base_->scheme_);
    url_.opaque_path_ = base_->opaque_path_;
    url_.query_ = base_->query_;
    url_.fragment_.emplace();
    state_ = State::fragment;
    return true;
  }
  // 3. Otherwise, if base's scheme is not "file", set state to relative
  //    state and decrease pointer by 1.
  // 4. Otherwise, set state to file state and decrease pointer by 1.
  state_ = base_->scheme_ != "file" ? State::relative : State::file;
  --pointer_;
  return true;
}

// https://url.spec.whatwg.org/#special-relative-or-authority-state
bool Parser::special_relative_or_authority_state(int c) {
  // 1. If c is "/" and remaining starts with "/", set state to special
  //    authority ignore slashes state and increase pointer by 1.
  if (c == '/' && remaining().starts_with('/')) {
    state_ = State::special_authority_ignore_slashes;
    ++pointer_;
    return true;
  }
  // 2. Otherwise, set state to relative state and decrease pointer by 1.
  state_ = State::relative;
  --pointer_;
  return true;
}

// https://url.spec.whatwg.org/#path-or-authority-state
bool Parser::path_or_authority_state(int c) {
  // 1. If c is "/", set state to authority state.
  // 2. Otherwise, set state to path state, and decrease pointer by 1.
  if (c == '/') {
    state_ = State::authority;
  } else {
    state_ = State::path;
    --pointer_;
  }
  return true;
}

void Parser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

// https://url.spec.whatwg.org/#relative-state
bool Parser::relative_state(int c) {
  // 2. Set url's scheme to base's scheme.
  set_scheme(base_->scheme_);
  // 3. If c is "/", set state to relative slash state.
  // 4. Otherwise, if url is special and c is "\", likewise.
  if (c == '/' || (special() && c == '\\')) {
    state_ = State::relative_slash;
    return true;
  }
  // 5. Otherwise:
  // 1. Take base's username, password, host, port, path and query.
  copy_authority_from_base();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  if (c == '?') {
    // 2. If c is "?", set query to "" and state to query state.
    url_.query_.emplace();
    state_ = State::query;
  } else if (c == '#') {
    // 3. Otherwise, if c is "#", set fragment to "" and state to fragment.
    url_.fragment_.emplace();
    state_ = State::fragment;
  } else if (c != kEof) {
    // 4. Otherwise, if c is not EOF: set query to null, shorten the path,
    //    set state to path state and decrease pointer by 1.
    url_.query_.reset();
    shorten_path();
    state_ = State::path;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#relative-slash-state
bool Parser::relative_slash_state(int c) {
  // 1. If url is special and c is "/" or "\", set state to special authority
  //    ignore slashes state.
  if (special() && (c == '/' || c == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (c == '/') {
    // 2. Otherwise, if c is "/", set state to authority state.
    state_ = State::authority;
  } else {
    // 3. Otherwise, take base's username, password, host and port, set state
    //    to path state, and decrease pointer by 1.
    copy_authority_from_base();
    state_ = State::path;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
bool Parser::special_authority_slashes_state(int c) {
  // 1. If c is "/" and remaining starts with "/", set state to special
  //    authority ignore slashes state and increase pointer by 1.
  // 2. Otherwise, set state to special authority ignore slashes state and
  //    decrease pointer by 1.
  state_ = State::special_authority_ignore_slashes;
  if (c == '/' && remaining().starts_with('/')) {
    ++pointer_;
  } else {
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
bool Parser::special_authority_ignore_slashes_state(int c) {
  // 1. If c is neither "/" nor "\", set state to authority state and
  //    decrease pointer by 1.
  // 2. Otherwise, ignore c.
  if (c != '/' && c != '\\') {
    state_ = State::authority;
    --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#authority-state
bool Parser::authority_state(int c) {
  // 1. If c is "@", then:
  if (c == '@') {
    // 2. If atSignSeen is true, prepend "%40" to buffer.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    // 3. Set atSignSeen to true.
    at_sign_seen_ = true;
    // 4. For each codePoint in buffer: the first ":" switches from the
    //    username to the password; everything else is percent-encoded with
    //    the userinfo set and appended to the one being built.
    for (char code_point : buffer_) {
      if (code_point == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      detail::append_percent_encoded(code_point, EncodeSet::userinfo,
                                     password_token_seen_ ? url_.password_ : url_.username_);
    }
    // 5. Set buffer to the empty string.
    buffer_.clear();
    return true;
  }
  // 2. Otherwise, if c is EOF, "/", "?", "#", or a "\" in a special URL:
  if (is_end_of_segment(c) || c == '?' || c == '#') {
    // 1. If atSignSeen is true and buffer is the empty string, failure.
    if (at_sign_seen_ && buffer_.empty()) return false;
    // 2. Decrease pointer by buffer's length + 1, set buffer to the empty
    //    string, and set state to host state.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
    return true;
  }
  // 3. Otherwise, append c to buffer.
  buffer_.push_back(static_cast<char>(c));
  return true;
}

// https://url.spec.whatwg.org/#host-state
bool Parser::host_state(int c) {
  const detail::HostKind kind = special() ? detail::HostKind::domain : detail::HostKind::opaque;
  // 2. If c is ":" and insideBrackets is false, then:
  if (c == ':' && !inside_brackets_) {
    // 1. If buffer is the empty string, failure.
    if (buffer_.empty()) return false;
    // 3-5. Host-parse buffer; on success set url's host, empty buffer, and
    //      set state to port state.
    url_.host_ = detail::parse_host(buffer_, kind);
    if (!url_.host_) return false;
    buffer_.clear();
    state_ = State::port;
    return true;
  }
  // 3. Otherwise, if c is EOF, "/", "?", "#", or a "\" in a special URL:
  if (is_end_of_segment(c) || c == '?' || c == '#') {
    // Decrease pointer by 1.
    --pointer_;
    // 1. If url is special and buffer is the empty string, failure.
    if (special() && buffer_.empty()) return false;
    // 3-4. Host-parse buffer (a non-special URL may have an empty host);
    //      set url's host, empty buffer, and set state to path start state.
    if (buffer_.empty()) {
      url_.host_.emplace();
    } else {
      url_.host_ = detail::parse_host(buffer_, kind);
      if (!url_.host_) return false;
    }
    buffer_.clear();
    state_ = State::path_start;
    return true;
  }
  // 4. Otherwise: "[" and "]" track brackets; append c to buffer.
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_.push_back(static_cast<char>(c));
  return true;
}

// https://url.spec.whatwg.org/#port-state
bool Parser::port_state(int c) {
  // 1. If c is an ASCII digit, append c to buffer.
  if (is_ascii_digit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return true;
  }
  // 2. Otherwise, if c is EOF, "/", "?", "#", or a "\" in a special URL:
  if (is_end_of_segment(c) || c == '?' || c == '#') {
    // 1. If buffer is not the empty string:
    if (!buffer_.empty()) {
      // 1. Let port be the mathematical integer value that buffer represents
      //    in radix-10.
      unsigned long port = 0;
      for (char digit : buffer_) {
        port = port * 10 + static_cast<unsigned long>(digit - '0');
        // 2. If port is greater than 2^16 - 1, failure.
        if (port > 65535) return false;
      }
      // 3. Set url's port to null if port is url's scheme's default port;
      //    otherwise to port.
      const auto number = static_cast<std::uint16_t>(port);
      if (detail::default_port(url_.scheme_) == number) {
        url_.port_.reset();
      } else {
        url_.port_ = number;
      }
      // 4. Set buffer to the empty string.
      buffer_.clear();
    }
    // 3. Set state to path start state and decrease pointer by 1.
    state_ = State::path_start;
    --pointer_;
    return true;
  }
  // 3. Otherwise, failure.
  return false;
}

// https://url.spec.whatwg.org/#file-state
bool Parser::file_state(int c) {
  // 1. Set url's scheme to "file".
  set_scheme("file");
  // 2. Set url's host to the empty string.
  url_.host_.emplace();
  // 3. If c is "/" or "\", set state to file slash state.
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
    return true;
  }
  // 4. Otherwise, if base is non-null and base's scheme is "file":
  if (base_ && base_->scheme_ == "file") {
    // 1. Take base's host, path and query.
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      // 2. If c is "?", set query to "" and state to query state.
      url_.query_.emplace();
      state_ = State::query;
    } else if (c == '#') {
      // 3. Otherwise, if c is "#", set fragment to "" and state to fragment.
      url_.fragment_.emplace();
      state_ = State::fragment;
    } else if (c != kEof) {
      // 4. Otherwise, if c is not EOF:
      // 1. Set url's query to null.
      url_.query_.reset();
      // 2. If the rest of the input does not start with a Windows drive
      //    letter, shorten url's path.
      // 3. Otherwise, set url's path to an empty list.
      if (!starts_with_windows_drive_letter(rest())) {
        shorten_path();
      } else {
        url_.path_.clear();
      }
      // 4. Set state to path state and decrease pointer by 1.
      state_ = State::path;
      --pointer_;
    }
    return true;
  }
  // 5. Otherwise, set state to path state, and decrease pointer by 1.
  state_ = State::path;
  --pointer_;
  return true;
}

// https://url.spec.whatwg.org/#file-slash-state
bool Parser::file_slash_state(int c) {
  // 1. If c is "/" or "\", set state to file host state.
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
    return true;
  }
  // 2. Otherwise:
  // 1. If base is non-null and base's scheme is "file":
  if (base_ && base_->scheme_ == "file") {
    // 1. Set url's host to base's host.
    url_.host_ = base_->host_;
    // 2. If the rest of the input does not start with a Windows drive letter
    //    and base's path[0] is a normalized Windows drive letter, append
    //    base's path[0] to url's path.
    const std::string_view base_first = first_segment(base_->path_);
    if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
        is_normalized_windows_drive_letter(base_first)) {
      append_segment(base_first);
    }
  }
  // 2. Set state to path state, and decrease pointer by 1.
  state_ = State::path;
  --pointer_;
  return true;
}

// https://url.spec.whatwg.org/#file-host-state
bool Parser::file_host_state(int c) {
  // 1. If c is EOF, "/", "\", "?", or "#", decrease pointer by 1 and then:
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // 1. If buffer is a Windows drive letter, set state to path state.
      //    The buffer is kept: it becomes the first path segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      // 2. Otherwise, if buffer is the empty string: set url's host to the
      //    empty string and state to path start state.
      url_.host_.emplace();
      state_ = State::path_start;
    } else {
      // 3. Otherwise: host-parse buffer; "localhost" becomes the empty host;
      //    set url's host, empty buffer, and set state to path start state.
      auto host = detail::parse_host(buffer_, detail::HostKind::domain);
      if (!host) return false;
      if (*host == "localhost") host->clear();
      url_.host_ = std::move(host);
      buffer_.clear();
      state_ = State::path_start;
    }
    return true;
  }
  // 2. Otherwise, append c to buffer.
  buffer_.push_back(static_cast<char>(c));
  return true;
}

// https://url.spec.whatwg.org/#path-start-state
bool Parser::path_start_state(int c) {
  // 1. If url is special: set state to path state, and decrease pointer by 1
  //    unless c is "/" or "\".
  if (special()) {
    state_ = State::path;
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    // 2. Otherwise, if c is "?", set query to "" and state to query state.
    url_.query_.emplace();
    state_ = State::query;
  } else if (c == '#') {
    // 3. Otherwise, if c is "#", set fragment to "" and state to fragment.
    url_.fragment_.emplace();
    state_ = State::fragment;
  } else if (c != kEof) {
    // 4. Otherwise, if c is not EOF: set state to path state, and decrease
    //    pointer by 1 unless c is "/".
    state_ = State::path;
    if (c != '/') --pointer_;
  }
  return true;
}

// https://url.spec.whatwg.org/#path-state
bool Parser::path_state(int c) {
  // 1. If c is EOF or "/", a "\" in a special URL, "?" or "#":
  const bool slash = c == '/' || (special() && c == '\\');
  if (c == kEof || slash || c == '?' || c == '#') {
    if (is_double_dot_segment(buffer_)) {
      // 2. If buffer is a double-dot segment, shorten url's path, and append
      //    the empty string unless c is a slash.
      shorten_path();
      if (!slash) append_segment("");
    } else if (is_single_dot_segment(buffer_)) {
      // 3. Otherwise, if buffer is a single-dot segment and c is not a slash,
      //    append the empty string to url's path.
      if (!slash) append_segment("");
    } else {
      // 4. Otherwise (buffer is not a single-dot segment):
      // 1. If url's scheme is "file", url's path is empty, and buffer is a
      //    Windows drive letter, replace its second code point with ":".
      if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      // 2. Append buffer to url's path.
      append_segment(buffer_);
    }
    // 5. Set buffer to the empty string.
    buffer_.clear();
    if (c == '?') {
      // 6. If c is "?", set query to "" and state to query state.
      url_.query_.emplace();
      state_ = State::query;
    } else if (c == '#') {
      // 7. If c is "#", set fragment to "" and state to fragment state.
      url_.fragment_.emplace();
      state_ = State::fragment;
    }
    return true;
  }
  // 2. Otherwise, UTF-8 percent-encode c using the path percent-encode set
  //    and append the result to buffer.
  detail::append_percent_encoded(static_cast<char>(c), EncodeSet::path, buffer_);
  return true;
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
bool Parser::opaque_path_state(int c) {
  std::string& path = *url_.opaque_path_;
  if (c == '?') {
    // 1. If c is "?", set query to "" and state to query state.
    url_.query_.emplace();
    state_ = State::query;
  } else if (c == '#') {
    // 2. Otherwise, if c is "#", set fragment to "" and state to fragment.
    url_.fragment_.emplace();
    state_ = State::fragment;
  } else if (c == ' ') {
    // 3. Otherwise, if c is a space: encode it when "?" or "#" follows, so
    //    that the path never ends in a space before a query or fragment.
    const std::string_view after = remaining();
    if (after.starts_with('?') || after.starts_with('#')) {
      path += "%20";
    } else {
      path.push_back(' ');
    }
  } else if (c != kEof) {
    // 4. Otherwise, if c is not EOF, UTF-8 percent-encode c using the C0
    //    control percent-encode set and append the result to url's path.
    detail::append_percent_encoded(static_cast<char>(c), EncodeSet::c0_control, path);
  }
  return true;
}

// https://url.spec.whatwg.org/#query-state
bool Parser::query_state(int c) {
  // 2. If c is "#" or EOF: percent-encode buffer with the (special-)query
  //    set, append it to url's query, empty buffer, and on "#" set fragment
  //    to "" and state to fragment state.
  if (c == '#' || c == kEof) {
    const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
    detail::append_percent_encoded(buffer_, set, *url_.query_);
    buffer_.clear();
    if (c == '#') {
      url_.fragment_.emplace();
      state_ = State::fragment;
    }
    return true;
  }
  // 3. Otherwise, append c to buffer.
  buffer_.push_back(static_cast<char>(c));
  return true;
}

// https://url.spec.whatwg.org/#fragment-state
bool Parser::fragment_state(int c) {
  // 1. If c is not EOF, UTF-8 percent-encode c using the fragment
  //    percent-encode set and append the result to url's fragment.
  if (c != kEof) {
    detail::append_percent_encoded(static_cast<char>(c), EncodeSet::fragment, *url_.fragment_);
  }
  return true;
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void Parser::shorten_path() {
  // 3. If url's scheme is "file", path's size is 1, and path[0] is a
  //    normalized Windows drive letter, then return.
  const std::string& path = url_.path_;
  if (url_.scheme_ == "file" && !path.empty() && path.find('/', 1) == std::string::npos &&
      is_normalized_windows_drive_letter(first_segment(path))) {
    return;
  }
  // 4. Remove path's last item, if any.
  if (!path.empty()) url_.path_.erase(path.rfind('/'));
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Input that is not UTF-8 is read as a browser decodes it.
  std::string repaired;
  if (!utf8::is_valid(input)) {
    repaired = utf8::repair(input);
    input = repaired;
  }
  std::string cleaned;
  return Parser(clean_input(input, cleaned), base).run();
}

}  // namespace zirorez::url
