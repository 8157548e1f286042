// Secure random bytes on Windows: the system's preferred generator.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "base/random.h"

namespace zirorez::random {

bool fill(std::span<unsigned char> out) {
  while (!out.empty()) {
    const std::size_t count = std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max());
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out = out.subspan(count);
  }
  return true;
}

}  // namespace zirorez::random
