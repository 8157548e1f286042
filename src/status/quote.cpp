#include <array>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "config/identity.h"
#include "status/status.h"

namespace zirorez::status {
namespace {

constexpr std::string_view could_not_start = ZIROREZ_PRODUCT_NAME " could not start.";
constexpr std::string_view has_stopped = ZIROREZ_PRODUCT_NAME " has stopped.";
constexpr std::string_view engine_stopped =
    "The analysis engine has stopped. Start " ZIROREZ_PRODUCT_NAME " again to go on.";

// The script that puts `heading`, one of the program's own texts (free of
// quotes and backslashes), and `reason` into the status display, and hides
// the progress bar.
std::string display_script(std::string_view heading, std::string_view reason) {
  std::string script = "document.getElementById('state').textContent='";
  script += heading;
  script +=
      "';document.getElementById('bar').style.display='none';"
      "document.getElementById('why').textContent=";
  script += quote_for_script(reason);
  script.push_back(';');
  return script;
}

// "\u" and the code point in four lower-case hexadecimal digits.
void append_unicode_escape(std::string& out, unsigned code_point) {
  static constexpr std::array<char, 16> digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(digits[(code_point >> static_cast<unsigned>(shift)) & 0xFU]);
  }
}

// Appends `text`, known to be valid UTF-8. Every character that needs an
// escape is a single byte below 0x20, a quotation mark, a backslash, or one
// of the two line separators U+2028 and U+2029 (E2 80 A8, E2 80 A9), which
// a page script would read as a line break inside the literal.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run_start = 0;
  std::size_t i = 0;
  const auto flush = [&](std::size_t end) { out.append(text.substr(run_start, end - run_start)); };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      flush(i);
      out += "\\n";
    } else if (byte == '"') {
      flush(i);
      out += "\\\"";
    } else if (byte == '\\') {
      flush(i);
      out += "\\\\";
    } else if (byte < 0x20) {
      flush(i);
      append_unicode_escape(out, byte);
    } else if (byte == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      flush(i);
      append_unicode_escape(out, text[i + 2] == '\xA8' ? 0x2028U : 0x2029U);
      i += 3;
      run_start = i;
      continue;
    } else {
      ++i;
      continue;
    }
    ++i;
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

std::string failure_script(std::string_view text) { return display_script(could_not_start, text); }

std::string stopped_script(std::string_view text) { return display_script(has_stopped, text); }

std::string ended_script() { return display_script(has_stopped, engine_stopped); }

}  // namespace zirorez::status
