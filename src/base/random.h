// Random bytes from the operating system's secure source (getrandom on
// Linux, BCryptGenRandom on Windows): random_posix.cpp, random_win32.cpp.
#pragma once

#include <cstddef>
#include <span>

namespace zirorez::random {

// Fills `out` with secure random bytes. Returns false only when the
// operating system refuses, which callers treat as fatal to what they do.
[[nodiscard]] bool fill(std::span<unsigned char> out);

}  // namespace zirorez::random
