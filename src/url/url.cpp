#include "url/url.h"

#include "url/scheme.h"

namespace zirorez::url {

// ":" and the port, when there is one.
void Url::append_port(std::string& output) const {
  if (!port_) return;
  output += ':';
  output += std::to_string(*port_);
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  // 1. Let output be url's scheme and ":" concatenated.
  std::string output = scheme_ + ":";
  // 2. If url's host is non-null:
  if (host_) {
    // 1. Append "//" to output.
    output += "//";
    // 2. If url includes credentials, append the username, ":" and the
    //    password when there is one, and "@".
    if (!username_.empty() || !password_.empty()) {
      output += username_;
      if (!password_.empty()) {
        output += ':';
        output += password_;
      }
      output += "@";
    }
    // 3. Append url's host, serialized, to output.
    output += *host_;
    // 4. If url's port is non-null, append ":" and the port.
    append_port(output);
  }
  // 3. If url's host is null, url does not have an opaque path, url's path's
  //    size is greater than 1, and url's path[0] is the empty string, then
  //    append "/." to output, so that the path is not read as a host.
  if (!host_ && !opaque_path_ && path_.starts_with("//")) output += "/.";
  // 4. Append the result of URL path serializing url to output.
  output += pathname();
  // 5. If url's query is non-null, append "?" and the query.
  if (query_) {
    output += '?';
    output += *query_;
  }
  // 6. If url's fragment is non-null, append "#" and the fragment.
  if (fragment_) {
    output += '#';
    output += *fragment_;
  }
  return output;
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::username() const { return username_; }

std::string Url::password() const { return password_; }

// https://url.spec.whatwg.org/#dom-url-host
std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  std::string output = *host_;
  append_port(output);
  return output;
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string Url::hostname() const { return host_.value_or(""); }

// https://url.spec.whatwg.org/#dom-url-port
std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const {
  // 1. If url has an opaque path, then return url's path.
  // 2-3. Otherwise "/" followed by each segment, which is how it is kept.
  return opaque_path_ ? *opaque_path_ : path_;
}

// https://url.spec.whatwg.org/#dom-url-search
std::string Url::search() const {
  if (!query_ || query_->empty()) return "";
  std::string output(1, '?');
  return output += *query_;
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  std::string output(1, '#');
  return output += *fragment_;
}

// https://url.spec.whatwg.org/#concept-url-origin, serialized by
// https://html.spec.whatwg.org/#ascii-serialisation-of-an-origin.
std::string Url::origin() const {
  // "blob": the origin of the URL the path holds when that is an http or
  // https URL; otherwise an opaque origin. A blob URL store never exists
  // here, so no entry is consulted.
  if (scheme_ == "blob") {
    const std::optional<Url> path_url = parse(pathname());
    if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https")) {
      return path_url->origin();
    }
    return "null";
  }
  // "ftp", "http", "https", "ws", "wss": the tuple (scheme, host, port).
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    std::string output = scheme_;
    output += "://";
    output += host_.value_or("");
    append_port(output);
    return output;
  }
  // "file" is left opaque, as are all other schemes.
  return "null";
}

}  // namespace zirorez::url
