#include "base/wide_win32.h"

#include "base/utf8.h"

namespace zirorez::wide {
namespace {

void append_utf16(std::wstring& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<wchar_t>(code_point));
    return;
  }
  const char32_t offset = code_point - 0x10000;
  out.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
  out.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks `utf16` code point by code point; an unpaired surrogate is handed
// over as itself so that each caller decides what it means.
template <typename Visit>
void for_each_code_point(std::wstring_view utf16, Visit visit) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<unsigned short>(utf16[i]));
    if (is_high_surrogate(unit) && i + 1 < utf16.size()) {
      const auto next = static_cast<char32_t>(static_cast<unsigned short>(utf16[i + 1]));
      if (is_low_surrogate(next)) {
        visit(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    visit(unit);
  }
}

}  // namespace

std::wstring from_utf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  // Each maximal ill-formed subsequence becomes one U+FFFD.
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded decoded = utf8::decode(text, i);
    append_utf16(out, decoded.code_point);
    i += decoded.length;
  }
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view utf16) {
  std::string out;
  bool valid = true;
  for_each_code_point(utf16, [&](char32_t code_point) {
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      valid = false;
    } else {
      utf8::append_utf8(out, code_point);
    }
  });
  if (!valid) return std::nullopt;
  return out;
}

std::string to_utf8_lossy(std::wstring_view utf16) {
  std::string out;
  for_each_code_point(utf16, [&](char32_t code_point) {
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    utf8::append_utf8(out, surrogate ? utf8::replacement_character : code_point);
  });
  return out;
}

}  // namespace zirorez::wide
