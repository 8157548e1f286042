// The system's error messages, as the program shows them. Windows builds
// only.
#pragma once

#include <string>

namespace zirorez::system_error {

// The system's message for `code` (a Windows error code or an HRESULT) as
// UTF-8, without the line break the system ends it with; empty when the
// system has none.
std::string message(unsigned long code);

// " (os error N)": how the program names the system's error code after
// what failed.
std::string code_note(unsigned long code);

// The system's message for `code`, or "unknown error" when it has none,
// then " (os error N)".
std::string text(unsigned long code);

}  // namespace zirorez::system_error
