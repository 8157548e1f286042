#include "page/page.h"

namespace zirorez::page {

AfterCrash CrashPolicy::after_crash(Clock::time_point now) {
  if (last_reload_ && now - *last_reload_ < again_within) return AfterCrash::give_up;
  last_reload_ = now;
  return AfterCrash::reload;
}

}  // namespace zirorez::page
