// Reading JSON text that may hold lone UTF-16 surrogates, as the URL test
// data and the zirorez-url tool's input may: the JSON reader refuses them,
// while a browser reads each as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zirorez::url::testing {

// `json` with every "\uXXXX" escape of a lone surrogate replaced by
// "\uFFFD"; surrogate pairs and everything else are kept.
inline std::string replace_lone_surrogate_escapes(std::string_view json) {
  const auto escape_value = [&](std::size_t at) -> long {
    // The value of a "\uXXXX" escape starting at `at`, or -1.
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    long value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = json[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  const auto is_high = [](long v) { return v >= 0xD800 && v <= 0xDBFF; };
  const auto is_low = [](long v) { return v >= 0xDC00 && v <= 0xDFFF; };

  std::string out;
  out.reserve(json.size());
  std::size_t i = 0;
  while (i < json.size()) {
    if (json[i] != '\\') {
      out.push_back(json[i++]);
      continue;
    }
    const long value = escape_value(i);
    if (value < 0) {
      // Another escape ("\\", "\n", ...): copy it whole so that an escaped
      // backslash is never taken for the start of "\u".
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    if (is_high(value) && is_low(escape_value(i + 6))) {
      out.append(json.substr(i, 12));
      i += 12;
    } else if (is_high(value) || is_low(value)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(json.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

}  // namespace zirorez::url::testing
