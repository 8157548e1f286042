#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "shell/shell.h"

namespace zirorez::shell {
namespace {

TEST(StandardMenu, FileEditViewWindowHelp) {
  using desktop::MenuAction;
  const desktop::Menu menu = standard_menu();
  struct Expected {
    std::string submenu;
    std::vector<std::pair<MenuAction, std::string>> items;
  };
  const std::vector<Expected> expected = {
      {"&File",
       {{MenuAction::open_files, "&Open\u2026"},
        {MenuAction::print, "&Print…"},
        {MenuAction::separator, ""},
        {MenuAction::close_window, "Close"},
        {MenuAction::quit, "&Exit"}}},
      {"&Edit",
       {{MenuAction::undo, "Undo"},
        {MenuAction::redo, "Redo"},
        {MenuAction::separator, ""},
        {MenuAction::cut, "Cu&t"},
        {MenuAction::copy, "&Copy"},
        {MenuAction::paste, "&Paste"},
        {MenuAction::select_all, "Select &All"},
        {MenuAction::separator, ""},
        {MenuAction::find, "&Find…"}}},
      {"&View",
       {{MenuAction::zoom_in, "Zoom &In"},
        {MenuAction::zoom_out, "Zoom &Out"},
        {MenuAction::actual_size, "&Actual Size"}}},
      {"&Window",
       {{MenuAction::minimize, "&Minimize"},
        {MenuAction::maximize, "Ma&ximize"},
        {MenuAction::close_window, "Close"}}},
  };
  ASSERT_EQ(menu.submenus.size(), 5U);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(menu.submenus[i].label, expected[i].submenu);
    ASSERT_EQ(menu.submenus[i].items.size(), expected[i].items.size()) << expected[i].submenu;
    for (std::size_t k = 0; k < expected[i].items.size(); ++k) {
      EXPECT_EQ(menu.submenus[i].items[k].action, expected[i].items[k].first);
      EXPECT_EQ(menu.submenus[i].items[k].label, expected[i].items[k].second);
    }
  }
  EXPECT_EQ(menu.submenus[4].label, "&Help");
  ASSERT_EQ(menu.submenus[4].items.size(), 1U);
  EXPECT_EQ(menu.submenus[4].items[0].action, MenuAction::about);
}

}  // namespace
}  // namespace zirorez::shell
