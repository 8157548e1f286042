// The main window's sizes on screens of every size, and its zoom steps.
#include <gtest/gtest.h>

#include "desktop/desktop.h"

namespace zirorez::desktop {
namespace {

TEST(FitWindowSizes, NeverLargerThanTheRoomAndAsAskedOnALargeScreen) {
  const LogicalSize start{1280, 860};
  const LogicalSize minimum{900, 600};
  struct Row {
    const char* screen;
    LogicalSize room;
    LogicalSize inner;
    LogicalSize min_inner;
  };
  const Row rows[] = {
      {"large screen", {2520, 1360}, {1280, 860}, {900, 600}},
      {"exactly the start", {1280, 860}, {1280, 860}, {900, 600}},
      // 1366 x 768 at 125 %, less a frame and a menu bar.
      {"small laptop", {1077, 520}, {1077, 520}, {900, 520}},
      // 1600 x 1000 at 200 %.
      {"800 x 500 logical", {784, 440}, {784, 440}, {784, 440}},
      {"narrow only", {700, 2000}, {700, 860}, {700, 600}},
      {"room not measured", {0, 0}, {1280, 860}, {900, 600}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.screen);
    const WindowSizes sizes = fit_window_sizes(start, minimum, row.room);
    EXPECT_DOUBLE_EQ(sizes.inner.width, row.inner.width);
    EXPECT_DOUBLE_EQ(sizes.inner.height, row.inner.height);
    EXPECT_DOUBLE_EQ(sizes.min_inner.width, row.min_inner.width);
    EXPECT_DOUBLE_EQ(sizes.min_inner.height, row.min_inner.height);
  }
}

TEST(NextZoom, StepsThroughTheUsualLevelsAndStopsAtTheEnds) {
  struct Row {
    double current;
    MenuAction action;
    double expected;
  };
  const Row rows[] = {
      {1.0, MenuAction::zoom_in, 1.1},        {1.0, MenuAction::zoom_out, 0.9},
      {1.1, MenuAction::zoom_out, 1.0},       {1.25, MenuAction::zoom_in, 1.5},
      {1.2, MenuAction::zoom_in, 1.25},       {1.2, MenuAction::zoom_out, 1.1},
      {1.1000001, MenuAction::zoom_in, 1.25}, {3.0, MenuAction::zoom_in, 3.0},
      {0.5, MenuAction::zoom_out, 0.5},       {5.0, MenuAction::zoom_out, 3.0},
      {0.1, MenuAction::zoom_in, 0.5},        {2.5, MenuAction::actual_size, 1.0},
      {1.5, MenuAction::copy, 1.5},
  };
  for (const Row& row : rows) {
    EXPECT_DOUBLE_EQ(next_zoom(row.current, row.action), row.expected)
        << row.current << " action " << static_cast<int>(row.action);
  }
}

}  // namespace
}  // namespace zirorez::desktop
