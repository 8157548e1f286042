#include <algorithm>

#include "desktop/desktop.h"

namespace zirorez::desktop {

bool reaches(const Reach& reach, const url::Url& target) {
  if (std::ranges::find(reach.schemes, target.scheme()) != reach.schemes.end()) return true;
  // Opaque origins serialize as "null", which no list names.
  const std::string origin = target.origin();
  return std::ranges::find(reach.origins, origin) != reach.origins.end();
}

}  // namespace zirorez::desktop
