#include <string_view>

#include "base/path_text.h"

namespace zirorez {
namespace {

using Native = std::filesystem::path::string_type;
using NativeView = std::basic_string_view<Native::value_type>;

constexpr bool windows_paths = std::filesystem::path::preferred_separator == '\\';

bool is_separator(Native::value_type c) { return c == '/' || (windows_paths && c == '\\'); }

// Removes the first component of `rest` (and the separators before it) and
// returns it.
NativeView take_component(NativeView& rest) {
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end])) ++end;
  NativeView component = rest.substr(0, end);
  rest.remove_prefix(end);
  return component;
}

bool equals_ascii_folded(NativeView text, std::string_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<Native::value_type>(c - 'a' + 'A');
    if (c != static_cast<Native::value_type>(ascii[i])) return false;
  }
  return true;
}

// `path` without its Windows drive or volume prefix: "C:", "\\server\share",
// "\\?\C:", "\\?\UNC\server\share", "\\.\device". POSIX paths have none.
NativeView without_volume(NativeView path) {
  if constexpr (windows_paths) {
    const bool two_separators = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
    if (two_separators && path.size() >= 4 && (path[2] == '?' || path[2] == '.') &&
        is_separator(path[3])) {
      path.remove_prefix(4);
      if (equals_ascii_folded(take_component(path), "UNC")) {
        take_component(path);  // server
        take_component(path);  // share
      }
      return path;
    }
    if (two_separators) {
      take_component(path);  // server
      take_component(path);  // share
      return path;
    }
    const auto letter = path.size() >= 2 ? path[0] : 0;
    const bool drive_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (drive_letter && path[1] == ':') path.remove_prefix(2);
  }
  return path;
}

}  // namespace

std::optional<std::filesystem::path> final_component(const std::filesystem::path& path) {
  NativeView rest = without_volume(path.native());
  NativeView last;
  while (!rest.empty()) {
    const NativeView component = take_component(rest);
    if (component.empty() || (component.size() == 1 && component[0] == '.')) continue;
    last = component;
  }
  if (last.empty() || (last.size() == 2 && last[0] == '.' && last[1] == '.')) return std::nullopt;
  return std::filesystem::path(Native(last));
}

}  // namespace zirorez
