#include <string>

#include "config/config.h"
#include "desktop/desktop.h"
#include "shell/shell.h"

namespace zirorez::shell {

using desktop::MenuAction;

// The platform's predefined items; the shell handles no menu event itself
// (the files chosen with Open… come as a hand-over).
desktop::Menu standard_menu() {
  return {{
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
      {"&Help", {{MenuAction::about, "About " + std::string(config::product_name)}}},
  }};
}

}  // namespace zirorez::shell
