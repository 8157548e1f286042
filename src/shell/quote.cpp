#include <array>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "shell/shell.h"

namespace zirorez::shell {
namespace {

constexpr std::string_view failure_prefix =
    "document.getElementById('state').textContent='zirorez could not start.';"
    "document.getElementById('bar').style.display='none';"
    "document.getElementById('why').textContent=";

// "\u" and the code point in four lower-case hexadecimal digits.
void append_unicode_escape(std::string& out, unsigned code_point) {
  static constexpr std::array<char, 16> digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(digits[(code_point >> static_cast<unsigned>(shift)) & 0xFU]);
  }
}

// The character that starts at `text[at]`, in valid UTF-8; moves `at` past it.
char32_t decode_at(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const int continuation = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t c = lead & (0x3FU >> continuation);
  for (int k = 1; k <= continuation; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]) & 0x3FU);
  }
  at += static_cast<std::size_t>(continuation) + 1;
  return c;
}

// Appends `text`, known to be valid UTF-8. Printable ASCII other than the
// quotation mark and the backslash passes as it is; the line feed is "\n";
// everything else is a "\u" escape, a pair of them (UTF-16 surrogates) for a
// character beyond U+FFFF. The literal is therefore ASCII: a webview holds a
// script that is all ASCII as 8-bit text, where a single character beyond
// Latin-1 would double the size of a script of launch files in the page's
// memory and on its way there. The page reads the same characters either
// way; U+2028 and U+2029, which a page script would take for line breaks,
// never appear raw.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run_start = 0;
  std::size_t i = 0;
  const auto flush = [&](std::size_t end) { out.append(text.substr(run_start, end - run_start)); };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    flush(i);
    if (byte == '\n') {
      out += "\\n";
      ++i;
    } else if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if (byte < 0x80) {
      append_unicode_escape(out, byte);
      ++i;
    } else if (const char32_t c = decode_at(text, i); c < 0x10000) {
      append_unicode_escape(out, c);
    } else {
      append_unicode_escape(out, 0xD800U + ((c - 0x10000U) >> 10));
      append_unicode_escape(out, 0xDC00U + ((c - 0x10000U) & 0x3FFU));
    }
    run_start = i;
  }
  flush(text.size());
}

}  // namespace

std::string quote_for_script(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  if (utf8::is_valid(text)) {
    append_escaped(out, text);
  } else {
    // A literal must be valid text: bad sequences become U+FFFD, as the
    // webview would read them anyway.
    append_escaped(out, utf8::repair(text));
  }
  out.push_back('"');
  return out;
}

std::string failure_script(std::string_view text) {
  std::string script(failure_prefix);
  script += quote_for_script(text);
  script.push_back(';');
  return script;
}

}  // namespace zirorez::shell
