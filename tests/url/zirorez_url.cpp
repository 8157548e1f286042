// zirorez-url: the URL parser on the command line, for comparing it with
// other implementations. Each line of standard input is a JSON array
// ["INPUT"] or ["INPUT", "BASE"]; each gets one line of JSON out: the
// parsed URL's components, {"failure":true} when the input or the base is
// no URL, or {"error":"..."} when the line is not such an array.
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "json_text.h"
#include "url/url.h"

namespace {

using nlohmann::ordered_json;
namespace url = zirorez::url;

ordered_json describe(const url::Url& parsed) {
  ordered_json out;
  out["href"] = parsed.href();
  out["origin"] = parsed.origin();
  out["protocol"] = parsed.protocol();
  out["username"] = parsed.username();
  out["password"] = parsed.password();
  out["host"] = parsed.host();
  out["hostname"] = parsed.hostname();
  out["port"] = parsed.port();
  out["pathname"] = parsed.pathname();
  out["search"] = parsed.search();
  out["hash"] = parsed.hash();
  return out;
}

ordered_json error(const std::string& text) {
  ordered_json out;
  out["error"] = text;
  return out;
}

ordered_json answer(const std::string& line) {
  const std::string text =
      url::testing::replace_lone_surrogate_escapes(zirorez::utf8::repair(line));
  const ordered_json request = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return error("the line is not JSON");
  if (!request.is_array() || request.empty() || request.size() > 2) {
    return error("expected an array of one or two strings");
  }
  for (const auto& item : request) {
    if (!item.is_string()) return error("expected an array of one or two strings");
  }

  std::optional<url::Url> base;
  if (request.size() == 2) {
    base = url::parse(request[1].get<std::string>());
    if (!base) return ordered_json{{"failure", true}};
  }
  const auto parsed = url::parse(request[0].get<std::string>(), base ? &*base : nullptr);
  if (!parsed) return ordered_json{{"failure", true}};
  return describe(*parsed);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << answer(line).dump(-1, ' ', false, ordered_json::error_handler_t::replace)
              << std::endl;  // flushed per line: callers read answers as they come
  }
  return 0;
}
