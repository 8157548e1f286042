#include "base/path_text.h"

#include <string_view>
#include <type_traits>

#include "base/utf8.h"

namespace zirorez {
namespace {

// Used only where paths are UTF-16 (Windows); clang flags it elsewhere.
[[maybe_unused]] void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 as Windows keeps it in paths: any sequence of 16-bit units, where
// a surrogate without its partner stands for nothing and becomes U+FFFD.
template <typename Unit>
std::string from_utf16(std::basic_string_view<Unit> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<char32_t>(units[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      const auto next = static_cast<char32_t>(units[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_code_point(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
  }
  return out;
}

// A template, so that only the branch for this platform's path type is
// compiled.
template <typename Native>
std::string native_text(std::basic_string_view<Native> native) {
  if constexpr (std::is_same_v<Native, char>) {
    return utf8::repair(native);
  } else {
    return from_utf16(native);
  }
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  using Native = std::filesystem::path::value_type;
  return native_text(std::basic_string_view<Native>(path.native()));
}

}  // namespace zirorez
