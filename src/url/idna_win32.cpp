// Domain to ASCII with the system's IDN conversion (IdnToAscii). Windows
// applies its own IDNA mapping table, so a few rare inputs map differently
// from the UTS #46 table; ordinary names, Punycode labels and invalid code
// points come out the same.
#include <windows.h>

#include <winnls.h>

#include <algorithm>
#include <vector>

#include "base/wide_win32.h"
#include "url/idna.h"

namespace zirorez::url {
namespace {

bool is_ascii(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

void lowercase_ascii(std::wstring& text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
}

// Letters, digits and hyphens only (the strict host-name rules).
bool is_std3(std::wstring_view label) {
  return std::all_of(label.begin(), label.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-';
  });
}

std::optional<std::wstring> call_idn(decltype(&IdnToAscii) convert, DWORD flags,
                                     std::wstring_view input) {
  if (input.empty()) return std::wstring();
  const int input_length = static_cast<int>(input.size());
  const int needed = convert(flags, input.data(), input_length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  const int written = convert(flags, input.data(), input_length, out.data(), needed);
  if (written <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// A label that is already ASCII: lower-cased, and a Punycode label must
// decode to a valid label that encodes back to itself.
std::optional<std::wstring> ascii_label(std::wstring label, DWORD flags) {
  lowercase_ascii(label);
  if (label.rfind(L"xn--", 0) != 0) return label;
  const auto decoded = call_idn(&IdnToUnicode, flags, label);
  if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
  auto encoded = call_idn(&IdnToAscii, flags, *decoded);
  if (!encoded) return std::nullopt;
  lowercase_ascii(*encoded);
  if (*encoded != label) return std::nullopt;
  return label;
}

std::optional<std::wstring> unicode_label(std::wstring_view label, DWORD flags) {
  auto encoded = call_idn(&IdnToAscii, flags, label);
  if (!encoded) return std::nullopt;
  lowercase_ascii(*encoded);
  return encoded;
}

std::vector<std::wstring> split_labels(std::wstring text) {
  // The ideographic and full-width full stops separate labels too.
  for (wchar_t& c : text) {
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = L'.';
  }
  std::vector<std::wstring> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find(L'.', start);
    labels.push_back(text.substr(start, dot - start));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return labels;
}

bool fits_dns(const std::vector<std::wstring>& labels, std::size_t total) {
  std::size_t count = labels.size();
  std::size_t length = total;
  // One trailing empty label (the root) is allowed and not counted.
  if (count > 1 && labels.back().empty()) {
    --count;
    --length;
  }
  if (length == 0 || length > 253) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (labels[i].empty() || labels[i].size() > 63) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // The strict host-name rules are checked here on the ASCII result: some
  // systems' IDN_USE_STD3_ASCII_RULES refuses every non-ASCII label.
  const DWORD flags = 0;
  std::vector<std::wstring> labels = split_labels(wide::from_utf8(domain));
  std::wstring result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::optional<std::wstring> label =
        is_ascii(labels[i]) ? ascii_label(labels[i], flags) : unicode_label(labels[i], flags);
    if (!label) return std::nullopt;
    if (be_strict && !is_std3(*label)) return std::nullopt;
    labels[i] = *label;
    if (i != 0) result.push_back(L'.');
    result += *label;
  }
  if (be_strict && !fits_dns(labels, result.size())) return std::nullopt;
  return wide::to_utf8(result);
}

}  // namespace zirorez::url
