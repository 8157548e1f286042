#include <array>

#include "desktop/desktop.h"

namespace zirorez::desktop {
namespace {

// The steps a reader knows from other applications.
constexpr std::array<double, 13> zoom_steps = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                               1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
// A level within this of a step counts as that step (levels pass through
// floating point and the engine may round them).
constexpr double same_level = 0.005;

}  // namespace

double next_zoom(double current, MenuAction action) {
  switch (action) {
    case MenuAction::zoom_in:
      for (const double step : zoom_steps) {
        if (step > current + same_level) return step;
      }
      return zoom_steps.back();
    case MenuAction::zoom_out:
      for (auto step = zoom_steps.rbegin(); step != zoom_steps.rend(); ++step) {
        if (*step < current - same_level) return *step;
      }
      return zoom_steps.front();
    case MenuAction::actual_size:
      return 1.0;
    default:
      return current;
  }
}

}  // namespace zirorez::desktop
