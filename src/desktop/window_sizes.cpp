#include <algorithm>

#include "desktop/desktop.h"

namespace zirorez::desktop {
namespace {

// `wanted`, no larger than `room`. A room the platform could not measure
// (zero or less) leaves the size as asked.
double fit(double wanted, double room) { return room > 0 ? std::min(wanted, room) : wanted; }

}  // namespace

WindowSizes fit_window_sizes(LogicalSize inner, LogicalSize min_inner, LogicalSize room) {
  WindowSizes sizes;
  sizes.inner = {fit(inner.width, room.width), fit(inner.height, room.height)};
  // The minimum never asks for more than the window starts with, so a
  // window opened on a small screen can still be made smaller by hand.
  sizes.min_inner = {std::min(fit(min_inner.width, room.width), sizes.inner.width),
                     std::min(fit(min_inner.height, room.height), sizes.inner.height)};
  return sizes;
}

}  // namespace zirorez::desktop
