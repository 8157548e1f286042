// The Win32 desktop layer: the application icon, the main window with its
// menu and sizes, and the run events from start to exit.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/win32/icon.h"
#include "desktop/win32/menu.h"
#include "process/process.h"
#include "shell/shell.h"

namespace zirorez::desktop {
namespace {

using ::testing::IsSupersetOf;

// ----------------------------------------------------------------- icon ----

class IconAtSize : public ::testing::TestWithParam<int> {};

TEST_P(IconAtSize, LoadsAsRgbaOfThatSize) {
  const int size = GetParam();
  const auto image = win32::load_icon_image(size);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, size);
  EXPECT_EQ(image->height, size);
  ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(size * size * 4));
  // The drawing leaves its corners clear and covers its middle.
  std::set<unsigned char> alphas;
  for (std::size_t i = 3; i < image->rgba.size(); i += 4) alphas.insert(image->rgba[i]);
  EXPECT_THAT(alphas, IsSupersetOf<unsigned char>({0, 255}));
  EXPECT_EQ(image->rgba[3], 0);
  const auto middle = (static_cast<std::size_t>(size / 2) * static_cast<std::size_t>(size) +
                       static_cast<std::size_t>(size / 2)) *
                      4;
  EXPECT_EQ(image->rgba[middle + 3], 255);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconAtSize, ::testing::Values(16, 24, 32, 48, 64, 256));

TEST(Icon, DefaultWindowIconHasTheSystemIconSize) {
  const auto image = win32::default_window_icon();
  ASSERT_TRUE(image.has_value());
  const int system_size = GetSystemMetrics(SM_CXICON);
  EXPECT_EQ(image->width, system_size > 0 ? system_size : 32);
  EXPECT_EQ(image->height, image->width);
}

TEST(Icon, BecomesAWindowIconOfTheSameSize) {
  const auto image = win32::load_icon_image(48);
  ASSERT_TRUE(image.has_value());
  HICON icon = win32::make_icon(*image);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP color{};
  GetObjectW(info.hbmColor, sizeof(color), &color);
  EXPECT_EQ(color.bmWidth, 48);
  EXPECT_EQ(color.bmHeight, 48);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

// ------------------------------------------------------------ windows ----

WindowOptions main_window_options() {
  WindowOptions options;
  options.label = "main";
  options.title = "zirorez";
  options.inner_size = {1280, 860};
  options.min_inner_size = {900, 600};
  options.content = AppPage{"index.html"};
  return options;
}

std::wstring menu_text(HMENU menu, UINT position) {
  wchar_t text[128] = L"";
  GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
  return text;
}

SIZE client_size(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return {client.right - client.left, client.bottom - client.top};
}

// Runs an application whose setup opens the main window; `on_ready` runs
// with the window's handle when the ready event comes. Returns the run
// events in order and the exit status.
struct RunRecord {
  std::vector<RunEvent> events;
  int status = -1;
};
RunRecord run_app(const std::function<void(const AppHandle&, HWND)>& on_ready,
                  const std::function<Result<void>(const AppHandle&)>& setup = nullptr) {
  Builder builder;
  builder.identifier = "com.zirorez.desktop";
  builder.product_name = "zirorez";
  builder.version = "0.1.0";
  builder.menu = shell::standard_menu;
  builder.setup = setup ? setup : [](const AppHandle& app) -> Result<void> {
    auto window = app->create_window(main_window_options());
    if (!window.ok()) return window.error();
    return {};
  };
  auto runner = build(std::move(builder));
  EXPECT_TRUE(runner.ok()) << (runner.ok() ? "" : runner.error().text);
  if (!runner.ok()) return {};
  RunRecord record;
  record.status = runner.value()->run([&](const AppHandle& app, RunEvent event) {
    record.events.push_back(event);
    if (event == RunEvent::ready) on_ready(app, FindWindowW(L"zirorez_window", L"zirorez"));
  });
  return record;
}

// Ready once, then (after any window and menu events) an exit request and
// the exit event, last.
bool ends_with_exit(const std::vector<RunEvent>& events) {
  const auto ready = std::find(events.begin(), events.end(), RunEvent::ready);
  const auto requested = std::find(ready, events.end(), RunEvent::exit_requested);
  return std::count(events.begin(), events.end(), RunEvent::ready) == 1 &&
         std::count(events.begin(), events.end(), RunEvent::exit) == 1 &&
         requested != events.end() && events.back() == RunEvent::exit;
}

TEST(Desktop, MainWindowHasTitleSizesMenuAndIcon) {
  std::vector<std::wstring> bar;
  std::vector<std::vector<std::wstring>> items;
  std::vector<UINT> edit_separator_state;
  SIZE start{}, shrunk{}, room{};
  bool has_icon = false;
  bool found_by_label = false;
  bool other_label_absent = false;
  bool eval_delivered = true;
  bool executable_dir_found = false;

  const RunRecord record = run_app([&](const AppHandle& app, HWND hwnd) {
    ASSERT_NE(hwnd, nullptr);
    start = client_size(hwnd);
    // The room the screen gives the inner area: the monitor's work area
    // less the window's frame and menu bar (the test runs at 96 DPI).
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    room = {monitor.rcWork.right - monitor.rcWork.left - (outer.right - outer.left - start.cx),
            monitor.rcWork.bottom - monitor.rcWork.top - (outer.bottom - outer.top - start.cy)};
    SetWindowPos(hwnd, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
    shrunk = client_size(hwnd);
    has_icon =
        SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0 || GetClassLongPtrW(hwnd, GCLP_HICON) != 0;
    HMENU menu = GetMenu(hwnd);
    for (UINT i = 0; i < static_cast<UINT>(GetMenuItemCount(menu)); ++i) {
      bar.push_back(menu_text(menu, i));
      HMENU submenu = GetSubMenu(menu, static_cast<int>(i));
      std::vector<std::wstring> labels;
      for (UINT k = 0; k < static_cast<UINT>(GetMenuItemCount(submenu)); ++k) {
        labels.push_back(menu_text(submenu, k));
        if (i == 1) edit_separator_state.push_back(GetMenuState(submenu, k, MF_BYPOSITION));
      }
      items.push_back(labels);
    }
    const auto window = app->get_window("main");
    found_by_label = window != nullptr && window->label() == "main";
    other_label_absent = app->get_window("other") == nullptr;
    if (window) eval_delivered = window->eval("1");
    const auto folder = app->executable_dir();
    executable_dir_found = folder.ok() && folder.value() == process::executable_dir();
    app->quit();
  });

  EXPECT_EQ(record.status, 0);
  EXPECT_TRUE(ends_with_exit(record.events));
  // As asked where the screen has room for it; else as large as it has.
  ASSERT_GT(room.cx, 0);
  EXPECT_EQ(start.cx, std::min<LONG>(1280, room.cx));
  EXPECT_EQ(start.cy, std::min<LONG>(860, room.cy));
  EXPECT_EQ(shrunk.cx, std::min<LONG>(900, room.cx));
  EXPECT_EQ(shrunk.cy, std::min<LONG>(600, room.cy));
  EXPECT_TRUE(has_icon);
  EXPECT_EQ(bar, (std::vector<std::wstring>{L"&File", L"&Edit", L"&View", L"&Window", L"&Help"}));
  ASSERT_EQ(items.size(), 5u);
  // Each item with its shortcut after a tab, where it has one.
  EXPECT_EQ(items[0], (std::vector<std::wstring>{L"&Open\u2026\tCtrl+O", L"&Print…\tCtrl+P", L"",
                                                 L"Close\tCtrl+W", L"&Exit\tCtrl+Q"}));
  EXPECT_EQ(items[1], (std::vector<std::wstring>{
                          L"Undo\tCtrl+Z", L"Redo\tCtrl+Y", L"", L"Cu&t\tCtrl+X", L"&Copy\tCtrl+C",
                          L"&Paste\tCtrl+V", L"Select &All\tCtrl+A", L"", L"&Find…\tCtrl+F"}));
  EXPECT_EQ(items[2], (std::vector<std::wstring>{L"Zoom &In\tCtrl+Plus", L"Zoom &Out\tCtrl+Minus",
                                                 L"&Actual Size\tCtrl+0"}));
  EXPECT_EQ(items[3], (std::vector<std::wstring>{L"&Minimize", L"Ma&ximize", L"Close\tCtrl+W"}));
  EXPECT_EQ(items[4], (std::vector<std::wstring>{L"About zirorez"}));
  ASSERT_EQ(edit_separator_state.size(), 9u);
  EXPECT_TRUE(edit_separator_state[2] & MF_SEPARATOR);
  EXPECT_TRUE(found_by_label);
  EXPECT_TRUE(other_label_absent);
  // The window's webview exists once create_window has returned.
  EXPECT_TRUE(eval_delivered);
  EXPECT_TRUE(executable_dir_found);
}

// The lines of the stand-in WebView2 loader's call log (standin.log beside
// it and this test) that hold every one of `parts`.
std::vector<std::string> standin_calls(const std::vector<std::string>& parts) {
  std::ifstream log(*process::executable_dir() / "standin.log");
  std::vector<std::string> found;
  for (std::string line; std::getline(log, line);) {
    if (std::all_of(parts.begin(), parts.end(),
                    [&line](const std::string& part) { return line.find(part) != line.npos; })) {
      found.push_back(line);
    }
  }
  return found;
}

TEST(Desktop, WebviewFillsTheClientAreaAndTakesRequestsFromAnyThread) {
  // Only this run's calls.
  ASSERT_TRUE(std::filesystem::remove(*process::executable_dir() / "standin.log") ||
              !std::filesystem::exists(*process::executable_dir() / "standin.log"));
  SIZE resized{};
  std::shared_ptr<Window> kept;
  const RunRecord record = run_app([&](const AppHandle& app, HWND hwnd) {
    SetWindowPos(hwnd, nullptr, 0, 0, 1111, 777, SWP_NOMOVE | SWP_NOZORDER);
    resized = client_size(hwnd);
    kept = app->get_window("main");
    // The requests are carried to the event-loop thread in order: the
    // navigation, then the end.
    std::thread([app, kept] {
      EXPECT_TRUE(kept->navigate(*url::parse("http://127.0.0.1:8765/desktop-test")));
      app->quit();
    }).join();
  });
  EXPECT_EQ(record.status, 0);
  const std::string bounds =
      "[0,0," + std::to_string(resized.cx) + "," + std::to_string(resized.cy) + "]";
  EXPECT_FALSE(standin_calls({R"("call":"put_Bounds")", bounds}).empty()) << bounds;
  EXPECT_FALSE(
      standin_calls({R"("call":"Navigate")", R"("uri":"http://127.0.0.1:8765/desktop-test")"})
          .empty());
  // The window has closed: nothing more is delivered.
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(kept->eval("1"));
  EXPECT_FALSE(kept->navigate(*url::parse("http://127.0.0.1:8765/")));
}

// The values the webview's controller was given for IsVisible, in order.
std::vector<std::string> visibility_calls() {
  std::vector<std::string> values;
  for (const std::string& line : standin_calls({R"("call":"put_IsVisible")"})) {
    values.push_back(line.find(R"("value":true)") != line.npos ? "shown" : "hidden");
  }
  return values;
}

void remove_standin_log() {
  ASSERT_TRUE(std::filesystem::remove(*process::executable_dir() / "standin.log") ||
              !std::filesystem::exists(*process::executable_dir() / "standin.log"));
}

TEST(Desktop, WebviewIsHiddenWhileTheWindowIsMinimised) {
  remove_standin_log();
  bool iconic = false;
  run_app([&](const AppHandle& app, HWND hwnd) {
    for (const int command : {SW_MINIMIZE, SW_RESTORE, SW_MINIMIZE, SW_MAXIMIZE, SW_RESTORE}) {
      ShowWindow(hwnd, command);
      if (command == SW_MINIMIZE) iconic = IsIconic(hwnd) != FALSE;
    }
    app->quit();
  });
  EXPECT_TRUE(iconic);
  // Shown once made; then hidden and shown again with each minimising.
  EXPECT_EQ(visibility_calls(),
            (std::vector<std::string>{"shown", "hidden", "shown", "hidden", "shown"}));
}

// Runs the messages of this thread until `done` holds or 30 seconds pass.
void pump_until(const std::function<bool()>& done) {
  const ULONGLONG until = GetTickCount64() + 30000;
  while (!done() && GetTickCount64() < until) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

// An Edit menu action, the editing command the page's editor gets through
// the DevTools protocol, and the page script that stands in where the
// protocol is refused (none for paste: a page script may not paste).
struct EditCase {
  MenuAction action;
  const char* command;
  const char* script;
};
const EditCase edit_cases[] = {
    {MenuAction::undo, "undo", "document.execCommand('undo')"},
    {MenuAction::redo, "redo", "document.execCommand('redo')"},
    {MenuAction::cut, "cut", "document.execCommand('cut')"},
    {MenuAction::copy, "copy", "document.execCommand('copy')"},
    {MenuAction::paste, "paste", nullptr},
    {MenuAction::select_all, "selectAll", "document.execCommand('selectAll')"},
};

class EditMenu : public ::testing::TestWithParam<bool> {};

TEST_P(EditMenu, UsesTheProtocolOrFallsBackToPageScripts) {
  const bool refused = GetParam();
  remove_standin_log();
  const auto conf = *process::executable_dir() / "standin.conf";
  if (refused) std::ofstream(conf) << "devtools_protocol=refused\n";
  const auto scripts = [] {
    return standin_calls({R"("call":"ExecuteScript")", "execCommand"}).size();
  };
  const auto key_ups = [] {
    return standin_calls({R"("call":"CallDevToolsProtocolMethod")", "keyUp"}).size();
  };
  run_app([&](const AppHandle& app, HWND hwnd) {
    for (const EditCase& edit : edit_cases) {
      SendMessageW(hwnd, WM_COMMAND, win32::command_id(edit.action), 0);
    }
    pump_until([&] { return refused ? scripts() == 5 : key_ups() == 6; });
    app->quit();
  });
  std::filesystem::remove(conf);
  for (const EditCase& edit : edit_cases) {
    SCOPED_TRACE(edit.command);
    const std::string command = std::string(R"(\"commands\":[\")") + edit.command + R"(\"])";
    EXPECT_EQ(standin_calls({R"("call":"CallDevToolsProtocolMethod")", command}).size(), 1u);
    if (edit.script == nullptr) continue;
    EXPECT_EQ(standin_calls(
                  {R"("call":"ExecuteScript")", std::string(R"("script":")") + edit.script + "\""})
                  .size(),
              refused ? 1u : 0u);
  }
  EXPECT_EQ(scripts(), refused ? 5u : 0u);
  EXPECT_EQ(key_ups(), refused ? 0u : 6u);
}

INSTANTIATE_TEST_SUITE_P(Protocol, EditMenu, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return std::string(param_info.param ? "refused" : "answering");
                         });

// Ways to end the application; each ends with exit_requested, then exit.
struct EndCase {
  const char* name;
  std::function<void(const AppHandle&, HWND)> end;
};

class DesktopEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(DesktopEnds, WithTheExitEventLast) {
  const RunRecord record = run_app(GetParam().end);
  EXPECT_EQ(record.status, 0);
  EXPECT_TRUE(ends_with_exit(record.events));
  EXPECT_EQ(FindWindowW(L"zirorez_window", L"zirorez"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DesktopEnds,
    ::testing::Values(
        EndCase{"close_button",
                [](const AppHandle&, HWND hwnd) { PostMessageW(hwnd, WM_CLOSE, 0, 0); }},
        EndCase{"menu_close",
                [](const AppHandle&, HWND hwnd) {
                  PostMessageW(hwnd, WM_COMMAND, win32::command_id(MenuAction::close_window), 0);
                }},
        EndCase{"menu_exit",
                [](const AppHandle&, HWND hwnd) {
                  PostMessageW(hwnd, WM_COMMAND, win32::command_id(MenuAction::quit), 0);
                }},
        EndCase{"quit_from_another_thread",
                [](const AppHandle& app, HWND) { std::thread([app] { app->quit(); }).join(); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Closes the first message box titled `title` that opens in this process,
// and gives its text.
std::wstring close_message_box(const wchar_t* title, const std::wstring& expected) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (HWND box = FindWindowW(L"#32770", title)) {
      wchar_t text[512] = L"";
      GetDlgItemTextW(box, 0xFFFF, text, 512);
      // A wrong text ends the process before the box is answered, so the
      // fatal stop's own status cannot hide it.
      if (text != expected) std::_Exit(4);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    Sleep(100);
  }
  std::_Exit(5);
}

// A failed setup is a fatal stop: the reason on the standard error stream
// and, as a GUI program has no console, in a message box; then status 1
// before any ready event (which would end the child with status 2).
TEST(DesktopDeathTest, FailedSetupStopsTheProcessBeforeReady) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          close_message_box(L"windows_desktop_test", L"zirorez could not start: setup failed");
        }).detach();
        run_app([](const AppHandle&, HWND) { std::_Exit(2); },
                [](const AppHandle&) -> Result<void> { return Error{"setup failed"}; });
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "zirorez could not start: setup failed");
}

TEST(Desktop, SecondWindowWithTheSameLabelIsRefused) {
  bool refused = false;
  run_app([&](const AppHandle& app, HWND) {
    refused = !app->create_window(main_window_options()).ok();
    app->quit();
  });
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace zirorez::desktop
