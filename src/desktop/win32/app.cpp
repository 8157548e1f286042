// The desktop layer on Windows: Win32 windows with the application menu, the
// message loop and its run events.
//
// The webview is not hosted yet: a window's client area stays empty, and
// `eval` and `navigate` report that they were not delivered. The window
// keeps its options (content, browser arguments, private mode, hooks) for
// the webview that will fill its client area.
#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/wide_win32.h"
#include "desktop/desktop.h"
#include "desktop/win32/icon.h"
#include "desktop/win32/menu.h"
#include "desktop/win32/save_dialog.h"
#include "process/process.h"

namespace zirorez::desktop {
namespace {

constexpr wchar_t window_class[] = L"zirorez_window";
constexpr wchar_t message_class[] = L"zirorez_messages";
// Posted to the message window: end the application (App::quit).
constexpr UINT quit_message = WM_APP + 1;

std::string last_error_text(const char* call) {
  return std::string(call) + " failed (os error " + std::to_string(GetLastError()) + ")";
}

class Win32App;

class Win32Window final : public Window {
 public:
  Win32Window(Win32App& app, WindowOptions options)
      : app_(app), options_(std::move(options)) {}

  const std::string& label() const override { return options_.label; }

  // Nothing shows a page yet, so nothing can run a script or load one.
  bool eval(std::string /*script*/) override { return false; }
  bool navigate(const url::Url& /*target*/) override { return false; }

  Win32App& app() { return app_; }
  const WindowOptions& options() const { return options_; }
  HWND hwnd = nullptr;
  SIZE min_track_size{};

 private:
  Win32App& app_;
  WindowOptions options_;
};

class Win32App final : public App, public std::enable_shared_from_this<Win32App> {
 public:
  explicit Win32App(Builder builder) : builder_(std::move(builder)) {}
  ~Win32App() override {
    if (message_window_ != nullptr) DestroyWindow(message_window_);
    if (icon_ != nullptr) DestroyIcon(icon_);
  }
  Win32App(const Win32App&) = delete;
  Win32App& operator=(const Win32App&) = delete;

  Result<void> build();
  int run(RunEventHook on_event);

  Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::filesystem::path> resource_dir() override;
  void quit() override;
  const AssetServing& asset_serving() const override;
  std::optional<std::filesystem::path> ask_save_path(std::string_view title,
                                                     std::string_view suggested_name) override {
    return win32::ask_save_path(title, suggested_name);
  }

  LRESULT window_message(Win32Window& window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT app_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void emit(RunEvent event);
  void run_menu_action(Win32Window& window, MenuAction action);
  void window_destroyed(Win32Window& window);
  void begin_exit();

  Builder builder_;
  Menu menu_;
  HICON icon_ = nullptr;
  HWND message_window_ = nullptr;
  RunEventHook on_event_;
  bool exiting_ = false;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Win32Window>, std::less<>> windows_;
};

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* window = static_cast<Win32Window*>(create->lpCreateParams);
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->app().window_message(*window, message, wparam, lparam);
}

LRESULT CALLBACK message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* app = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (app == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return app->app_message(hwnd, message, wparam, lparam);
}

Result<void> Win32App::build() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (builder_.menu) menu_ = builder_.menu();

  // Windows made without an icon of their own show the application's.
  if (const auto image = win32::default_window_icon()) icon_ = win32::make_icon(*image);

  WNDCLASSEXW windows{};
  windows.cbSize = sizeof(windows);
  windows.lpfnWndProc = window_procedure;
  windows.hInstance = instance;
  windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windows.hIcon = icon_;
  windows.hIconSm = icon_;
  windows.lpszClassName = window_class;
  if (RegisterClassExW(&windows) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{last_error_text("RegisterClassExW")};
  }

  WNDCLASSEXW messages{};
  messages.cbSize = sizeof(messages);
  messages.lpfnWndProc = message_procedure;
  messages.hInstance = instance;
  messages.lpszClassName = message_class;
  if (RegisterClassExW(&messages) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{last_error_text("RegisterClassExW")};
  }
  // Requests from other threads arrive here, on the event-loop thread.
  message_window_ = CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, instance, this);
  if (message_window_ == nullptr) return Error{last_error_text("CreateWindowExW")};
  return {};
}

int Win32App::run(RunEventHook on_event) {
  on_event_ = std::move(on_event);
  if (builder_.setup) {
    const Result<void> setup = builder_.setup(shared_from_this());
    if (!setup.ok()) fatal_stop(builder_.product_name + " could not start: " + setup.error().text);
  }
  emit(RunEvent::ready);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  emit(RunEvent::exit);
  return 0;
}

void Win32App::emit(RunEvent event) {
  if (on_event_) on_event_(shared_from_this(), event);
}

Result<std::shared_ptr<Window>> Win32App::create_window(WindowOptions options) {
  if (get_window(options.label) != nullptr) {
    return Error{"a window labelled \"" + options.label + "\" is open already"};
  }
  // The process is not DPI-aware, so the system scales its windows and a
  // logical pixel is a pixel here.
  RECT frame{0, 0, static_cast<LONG>(options.inner_size.width),
             static_cast<LONG>(options.inner_size.height)};
  RECT min_frame{0, 0, static_cast<LONG>(options.min_inner_size.width),
                 static_cast<LONG>(options.min_inner_size.height)};
  constexpr DWORD style = WS_OVERLAPPEDWINDOW;
  const bool has_menu = !menu_.submenus.empty();
  AdjustWindowRectEx(&frame, style, has_menu, 0);
  AdjustWindowRectEx(&min_frame, style, has_menu, 0);

  auto window = std::make_shared<Win32Window>(*this, std::move(options));
  if (window->options().min_inner_size.width > 0 || window->options().min_inner_size.height > 0) {
    window->min_track_size = {min_frame.right - min_frame.left, min_frame.bottom - min_frame.top};
  }
  HMENU bar = has_menu ? win32::make_menu_bar(menu_) : nullptr;
  const std::wstring title = wide::from_utf8(window->options().title);
  HWND hwnd = CreateWindowExW(0, window_class, title.c_str(), style, CW_USEDEFAULT,
                              CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                              nullptr, bar, GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) {
    const std::string text = last_error_text("CreateWindowExW");
    if (bar != nullptr) DestroyMenu(bar);
    return Error{text};
  }
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(window->label(), window);
  }
  ShowWindow(hwnd, SW_SHOWDEFAULT);
  UpdateWindow(hwnd);
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> Win32App::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

Result<std::filesystem::path> Win32App::resource_dir() {
  if (auto folder = process::executable_dir()) return *folder;
  return Error{"unknown path"};
}

void Win32App::quit() { PostMessageW(message_window_, quit_message, 0, 0); }

LRESULT Win32App::app_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == quit_message) {
    begin_exit();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32App::begin_exit() {
  if (exiting_) return;
  exiting_ = true;
  emit(RunEvent::exit_requested);
  std::map<std::string, std::shared_ptr<Win32Window>, std::less<>> open;
  {
    std::lock_guard lock(windows_mutex_);
    open = windows_;
  }
  for (auto& [label, window] : open) {
    if (window->hwnd != nullptr) DestroyWindow(window->hwnd);
  }
  PostQuitMessage(0);
}

void Win32App::window_destroyed(Win32Window& window) {
  window.hwnd = nullptr;
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(window.label());
    last = windows_.empty();
  }
  // Closing the last window ends the application.
  if (last) begin_exit();
}

void Win32App::run_menu_action(Win32Window& window, MenuAction action) {
  HWND focus = GetFocus();
  switch (action) {
    case MenuAction::close_window:
      PostMessageW(window.hwnd, WM_CLOSE, 0, 0);
      break;
    case MenuAction::quit:
      quit();
      break;
    case MenuAction::undo:
      if (focus != nullptr) SendMessageW(focus, WM_UNDO, 0, 0);
      break;
    case MenuAction::redo:
      if (focus != nullptr) SendMessageW(focus, WM_USER + 84 /* EM_REDO */, 0, 0);
      break;
    case MenuAction::cut:
      if (focus != nullptr) SendMessageW(focus, WM_CUT, 0, 0);
      break;
    case MenuAction::copy:
      if (focus != nullptr) SendMessageW(focus, WM_COPY, 0, 0);
      break;
    case MenuAction::paste:
      if (focus != nullptr) SendMessageW(focus, WM_PASTE, 0, 0);
      break;
    case MenuAction::select_all:
      if (focus != nullptr) SendMessageW(focus, 0x00B1 /* EM_SETSEL */, 0, -1);
      break;
    case MenuAction::minimize:
      ShowWindow(window.hwnd, SW_MINIMIZE);
      break;
    case MenuAction::maximize:
      ShowWindow(window.hwnd, IsZoomed(window.hwnd) ? SW_RESTORE : SW_MAXIMIZE);
      break;
    case MenuAction::about: {
      const std::wstring name = wide::from_utf8(builder_.product_name);
      const std::wstring text = name + L"\nVersion " + wide::from_utf8(builder_.version);
      MessageBoxW(window.hwnd, text.c_str(), (L"About " + name).c_str(),
                  MB_OK | MB_ICONINFORMATION);
      break;
    }
    case MenuAction::separator:
      break;
  }
}

LRESULT Win32App::window_message(Win32Window& window, UINT message, WPARAM wparam,
                                 LPARAM lparam) {
  HWND hwnd = window.hwnd;
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      if (window.min_track_size.cx > 0) limits->ptMinTrackSize.x = window.min_track_size.cx;
      if (window.min_track_size.cy > 0) limits->ptMinTrackSize.y = window.min_track_size.cy;
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wparam) == 0 && lparam == 0) {
        if (const auto action = win32::action_of(LOWORD(wparam))) {
          emit(RunEvent::menu_event);
          run_menu_action(window, *action);
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      emit(RunEvent::window_event);
      DestroyWindow(hwnd);
      return 0;
    case WM_SIZE:
    case WM_MOVE:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      emit(RunEvent::window_event);
      break;
    case WM_NCDESTROY: {
      // Keeps the window alive until this handler is done with it.
      const auto keep = get_window(window.label());
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      window_destroyed(window);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Win32Runner final : public Runner {
 public:
  explicit Win32Runner(std::shared_ptr<Win32App> app) : app_(std::move(app)) {}
  int run(RunEventHook on_event) override { return app_->run(std::move(on_event)); }

 private:
  std::shared_ptr<Win32App> app_;
};

const AssetServing& Win32App::asset_serving() const {
  // The system webview loads a custom scheme's pages over http from
  // "http://<scheme>.localhost".
  static const AssetServing serving{"zirorez", "http://zirorez.localhost"};
  return serving;
}

}  // namespace

Result<std::unique_ptr<Runner>> build(Builder builder) {
  auto app = std::make_shared<Win32App>(std::move(builder));
  if (Result<void> built = app->build(); !built.ok()) return built.error();
  return std::unique_ptr<Runner>(std::make_unique<Win32Runner>(std::move(app)));
}

}  // namespace zirorez::desktop
