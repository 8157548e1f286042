// The desktop layer on Windows: the application, its Win32 windows with the
// application menu, the message loop and its run events, and the WebView2
// environment that the windows' webviews share.
#include <windows.h>
#include <ole2.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/system_error_win32.h"
#include "base/wide_win32.h"
#include "desktop/desktop.h"
#include "desktop/win32/appearance.h"
#include "desktop/win32/documents.h"
#include "desktop/win32/dpi.h"
#include "desktop/win32/environment.h"
#include "desktop/win32/icon.h"
#include "desktop/win32/menu.h"
#include "desktop/win32/save_dialog.h"
#include "desktop/win32/win32_desktop.h"
#include "page/page.h"
#include "process/process.h"

namespace zirorez::desktop {
namespace win32 {
namespace {

constexpr wchar_t window_class[] = L"zirorez_window";
constexpr wchar_t message_class[] = L"zirorez_messages";
// Posted to the message window: end the application (App::quit).
constexpr UINT quit_message = WM_APP + 1;
// Posted to the message window: run the std::function<void()>* in lparam.
constexpr UINT task_message = WM_APP + 2;
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
// How long a new environment is asked for again while the data folder is
// still held by the browser processes of a zirorez that has ended, and the
// pause between the tries.
constexpr ULONGLONG held_data_folder_patience_ms = 10000;
constexpr DWORD held_data_folder_retry_ms = 250;
// How long an ending zirorez waits for its webview's browser processes to
// be gone.
constexpr DWORD browser_exit_patience_ms = 5000;

std::string last_error_text(const char* call) {
  return std::string(call) + " failed" + system_error::code_note(GetLastError());
}

// The outer size of a window whose client area is `inner` logical pixels,
// at `dpi`.
SIZE frame_size(LogicalSize inner, UINT dpi, bool has_menu) {
  const auto scaled = [dpi](double logical) {
    return static_cast<LONG>(std::lround(logical * dpi / USER_DEFAULT_SCREEN_DPI));
  };
  RECT frame{0, 0, scaled(inner.width), scaled(inner.height)};
  adjust_window_rect_for_dpi(frame, window_style, has_menu, 0, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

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

class Win32Runner final : public Runner {
 public:
  explicit Win32Runner(std::shared_ptr<Win32App> app) : app_(std::move(app)) {}
  int run(RunEventHook on_event) override { return app_->run(std::move(on_event)); }

 private:
  std::shared_ptr<Win32App> app_;
};

}  // namespace

Win32App::Win32App(Builder builder) : builder_(std::move(builder)) {}

Win32App::~Win32App() {
  if (message_window_ != nullptr) DestroyWindow(message_window_);
  if (icon_ != nullptr) DestroyIcon(icon_);
  // The window class keeps its background brush for the process's life.
}

Result<void> Win32App::build() {
  // Window sizes are logical pixels scaled by each window's own DPI, and the
  // webview draws at the monitor's resolution. The manifest says nothing of
  // DPI, so it is set here, before any window exists and before OLE, which
  // may make windows of its own.
  become_dpi_aware();
  // The event-loop thread is a single-threaded apartment with OLE, as the
  // webview, the Save dialog and drag and drop need.
  if (const HRESULT ole = OleInitialize(nullptr); FAILED(ole)) {
    return Error{"OLE could not be initialised: " + hresult_text(ole)};
  }
  // The taskbar groups the windows, and pins the program, under the
  // application's identifier, the one its Start-menu entry carries, rather
  // than under one the system derives; set before any window exists.
  if (!builder_.identifier.empty()) {
    SetCurrentProcessExplicitAppUserModelID(wide::from_utf8(builder_.identifier).c_str());
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (builder_.menu) menu_ = builder_.menu();

  // Windows made without an icon of their own show the application's.
  if (const auto image = default_window_icon()) icon_ = make_icon(*image);

  WNDCLASSEXW windows{};
  windows.cbSize = sizeof(windows);
  windows.lpfnWndProc = window_procedure;
  windows.hInstance = instance;
  windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Until the webview draws, a window shows the start page's background,
  // white, or dark in the dark app mode (follow_app_mode).
  background_ = CreateSolidBrush(start_page_background());
  windows.hbrBackground = background_;
  windows.hIcon = icon_;
  windows.hIconSm = icon_;
  windows.lpszClassName = window_class;
  if (RegisterClassExW(&windows) == 0) {
    const DWORD failure = GetLastError();
    DeleteObject(background_);
    background_ = nullptr;
    if (failure != ERROR_CLASS_ALREADY_EXISTS) {
      return Error{"RegisterClassExW failed" + system_error::code_note(failure)};
    }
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
  message_window_ =
      CreateWindowExW(0, message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (message_window_ == nullptr) return Error{last_error_text("CreateWindowExW")};
  return {};
}

int Win32App::run(RunEventHook on_event) {
  on_event_ = std::move(on_event);
  if (builder_.setup) {
    const Result<void> setup = builder_.setup(shared_from_this());
    if (!setup.ok()) fatal_stop(builder_.product_name + " could not start: " + setup.error().text);
  }
  // Later launches are answered once the main window and its hooks exist.
  if (builder_.instance) {
    builder_.instance->listen(
        [this](std::vector<std::filesystem::path> files) { return receive(std::move(files)); },
        [this](std::function<void()> task) { return post(std::move(task)); }, builder_.burst_held);
  }
  emit(RunEvent::ready);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  emit(RunEvent::exit);
  // The runtime's processes outlive the webviews for a moment, holding the
  // data folder, which a zirorez started meanwhile could not use. This one
  // keeps its claim on the session until they have gone (BrowserProcessExited,
  // raised once they have released the folder), for a while.
  if (browser_running_) {
    (void)pause(browser_exit_patience_ms, [this] { return !browser_running_; });
  }
  drop_pending_tasks();
  return 0;
}

void Win32App::emit(RunEvent event) {
  if (on_event_) on_event_(shared_from_this(), event);
}

bool Win32App::post(std::function<void()> task) {
  auto* posted = new std::function<void()>(std::move(task));
  if (PostMessageW(message_window_, task_message, 0, reinterpret_cast<LPARAM>(posted))) {
    return true;
  }
  delete posted;
  return false;
}

void Win32App::drop_pending_tasks() {
  MSG message;
  while (PeekMessageW(&message, message_window_, task_message, task_message, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
}

bool Win32App::pump_until(const std::function<bool()>& done) {
  MSG message;
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // The end request belongs to the outer loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

bool Win32App::pause(DWORD milliseconds, const std::function<bool()>& abandoned) {
  const ULONGLONG until = GetTickCount64() + milliseconds;
  MSG message;
  while (!abandoned()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return true;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(until - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    while (!abandoned() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // The end request belongs to the outer loop.
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

Result<Loader> Win32App::find_runtime() {
  const auto folder = executable_dir();
  if (!folder.ok()) return folder.error();
  Result<Loader> loader = load_loader(folder.value());
  if (!loader.ok()) return loader.error();
  if (const Result<std::wstring> runtime = installed_runtime(loader.value()); !runtime.ok()) {
    return runtime.error();
  }
  return loader;
}

// The runtime shows the program no WebSocket connection and nothing of
// WebRTC (WebResourceRequested is raised for requests only), and its engine
// connects to loopback and link-local addresses directly whatever proxy is
// set, unless the bypass list holds "<-loopback>" (Chromium's
// net/docs/proxy.md, "Implicit bypass rules"). So every connection the
// browser makes goes to the relay, a SOCKS5 proxy, which carries on only
// those to the backend's port on 127.0.0.1; the browser gives a SOCKS5
// proxy the host's name to connect to and looks no name up itself (the
// same document, "Proxy server schemes"), and the runtime honours a SOCKS5
// "--proxy-server" (the runtime's feedback tracker, #3667). With
// "disable_non_proxied_udp", WebRTC sends UDP only through a proxy that
// carries UDP (Chromium's webrtc_ip_handling_policy.h), which this one does
// not: no STUN or TURN packet leaves, and TURN over TCP meets the relay.
// The start page's origin is answered by the program before any
// connection.
Result<std::string> Win32App::webview_arguments(const WindowOptions& options) {
  if (!options.allowed_addresses) return options.browser_arguments;
  if (!relay_) {
    Result<std::unique_ptr<relay::Relay>> started = relay::Relay::start();
    if (!started.ok()) {
      return Error{"the webview's connections could not be held to this machine: " +
                   started.error().text};
    }
    relay_ = std::move(started.value());
  }
  std::string arguments = options.browser_arguments;
  if (!arguments.empty()) arguments += ' ';
  arguments += "--proxy-server=socks5://127.0.0.1:" + std::to_string(relay_->port()) +
               " --proxy-bypass-list=<-loopback>"
               " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
  return arguments;
}

void Win32App::reach_changed() {
  if (!relay_) return;
  std::vector<std::uint16_t> ports;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, window] : windows_) {
      if (!window->reach()) continue;
      for (const std::uint16_t port : page::loopback_ports(*window->reach())) {
        if (std::ranges::find(ports, port) == ports.end()) ports.push_back(port);
      }
    }
  }
  relay_->allow(std::move(ports));
}

Result<ComPtr<ICoreWebView2Environment>> Win32App::environment_for(
    const std::string& browser_arguments, const Loader& loader,
    const std::function<bool()>& abandoned) {
  if (environment_) {
    // One browser process serves every window, started with one argument
    // string.
    if (browser_arguments != environment_arguments_) {
      return Error{"the webview runs with other browser arguments already"};
    }
    return environment_;
  }
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(wide::from_utf8(browser_arguments)));
  // The installed (Evergreen) runtime: no browser folder of our own.
  const std::wstring user_data = user_data_folder(builder_.identifier).wstring();
  // The browser processes of a zirorez that has just ended (or was ended by
  // force) may still hold the data folder for a moment; an environment
  // made meanwhile fails with ERROR_INVALID_STATE. It is asked for again
  // until they have gone, for a while.
  const ULONGLONG until = GetTickCount64() + held_data_folder_patience_ms;
  std::shared_ptr<Creation<ICoreWebView2Environment>> creation;
  HRESULT started = E_FAIL;
  while (true) {
    creation = std::make_shared<Creation<ICoreWebView2Environment>>();
    auto completed = creation_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, creation);
    started = loader.create_environment(nullptr, user_data.c_str(), options.get(), completed.get());
    if (SUCCEEDED(started)) {
      if (!pump_until([&creation, &abandoned] { return creation->done || abandoned(); })) {
        return Error{"the application ended while its webview was being made"};
      }
      if (!creation->done) return Error{"the window closed while its webview was being made"};
      started = creation->result;
    }
    if (started != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || GetTickCount64() >= until) break;
    if (!pause(held_data_folder_retry_ms, abandoned)) {
      return Error{"the application ended while its webview was being made"};
    }
    if (abandoned()) return Error{"the window closed while its webview was being made"};
  }
  if (started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return Error{runtime_missing_text()};
  // The runtime could not make the data folder.
  if (started == E_ACCESSDENIED) {
    return Error{
        data_folder_refused_text(user_data_folder(builder_.identifier), builder_.product_name)};
  }
  if (FAILED(started) || !creation->object) {
    const HRESULT failure = FAILED(started) ? started : E_POINTER;
    return Error{"the webview could not be started: " + hresult_text(failure)};
  }
  environment_ = creation->object;
  environment_arguments_ = browser_arguments;
  watch_browser_exit(environment_);
  return environment_;
}

void Win32App::watch_browser_exit(const ComPtr<ICoreWebView2Environment>& environment) {
  // A runtime without the event: nothing can be waited for.
  const auto with_event =
      environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  if (!with_event) return;
  EventRegistrationToken token{};
  const HRESULT added = with_event->add_BrowserProcessExited(
      make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
          IID_ICoreWebView2BrowserProcessExitedEventHandler,
          [weak = weak_from_this()](ICoreWebView2Environment*,
                                    ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
            if (const auto self = weak.lock()) self->browser_running_ = false;
            return S_OK;
          })
          .get(),
      &token);
  if (SUCCEEDED(added)) browser_running_ = true;
}

Result<std::shared_ptr<Window>> Win32App::create_window(WindowOptions options) {
  if (exiting_) return Error{"the application is exiting"};
  if (get_window(options.label) != nullptr) {
    return Error{"a window labelled \"" + options.label + "\" is open already"};
  }
  // Without the runtime there is nothing to show: the user is told so
  // before any window opens.
  const Result<Loader> loader = find_runtime();
  if (!loader.ok()) return loader.error();

  const bool has_menu = !menu_.submenus.empty();
  auto window = std::make_shared<Win32Window>(*this, std::move(options));
  HMENU bar = has_menu ? make_menu_bar(menu_) : nullptr;
  const std::wstring title = wide::from_utf8(window->options().title);
  HWND hwnd = CreateWindowExW(0, window_class, title.c_str(), window_style, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, bar,
                              GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) {
    const std::string text = last_error_text("CreateWindowExW");
    if (bar != nullptr) DestroyMenu(bar);
    return Error{text};
  }
  follow_app_mode(hwnd);
  fit_to_screen(*window, has_menu);
  // Files dropped on the window are not handed to the page as a browser
  // drop (nor opened as file: pages), but as the program's own documents.
  // The registration holds the target until the window goes.
  auto* drops = new FileDropTarget(
      [this] { return takes_files(); },
      [this](std::vector<std::filesystem::path> files) { hand_over_files(std::move(files)); });
  (void)RegisterDragDrop(hwnd, drops);
  drops->Release();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(window->label(), window);
  }
  // The window shows at once, empty in the start page's colour, while the
  // runtime starts: its first start on a machine can take many seconds.
  ShowWindow(hwnd, SW_SHOWDEFAULT);
  UpdateWindow(hwnd);

  const Result<std::string> arguments = webview_arguments(window->options());
  if (!arguments.ok()) {
    discard(*window);
    return arguments.error();
  }
  auto environment = environment_for(arguments.value(), loader.value(),
                                     [&window] { return window->hwnd == nullptr; });
  // A window closed meanwhile is handed back closed; its requests then
  // report that they were not delivered.
  if (window->hwnd == nullptr) return std::shared_ptr<Window>(window);
  if (!environment.ok()) {
    discard(*window);
    return environment.error();
  }
  // A retry starts from a new environment.
  const RenewEnvironment renew = [this, &window, &loader, &arguments] {
    environment_.reset();
    return environment_for(arguments.value(), loader.value(),
                           [&window] { return window->hwnd == nullptr; });
  };
  if (Result<void> opened = window->open_webview(environment.value(), renew); !opened.ok()) {
    discard(*window);
    return opened.error();
  }
  return std::shared_ptr<Window>(window);
}

void Win32App::fit_to_screen(Win32Window& window, bool has_menu) {
  HWND hwnd = window.hwnd;
  const UINT dpi = dpi_of(hwnd);
  const WindowOptions& asked = window.options();
  WindowSizes sizes{asked.inner_size, asked.min_inner_size};
  // The room for the inner area: the work area of the monitor the window
  // opens on (the screen less the taskbar), less the frame and menu bar,
  // in logical pixels at the window's DPI.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT work{};
  if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    work = monitor.rcWork;
    const SIZE frame = frame_size({0, 0}, dpi, has_menu);
    const double scale = static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
    const LogicalSize room{(work.right - work.left - frame.cx) / scale,
                           (work.bottom - work.top - frame.cy) / scale};
    sizes = fit_window_sizes(asked.inner_size, asked.min_inner_size, room);
  }
  window.min_inner_size = sizes.min_inner;
  const SIZE outer = frame_size(sizes.inner, dpi, has_menu);
  RECT placed{};
  GetWindowRect(hwnd, &placed);
  POINT position{placed.left, placed.top};
  // Where the system put it, unless that leaves part of it off the work
  // area.
  if (work.right > work.left) {
    position.x = std::max(work.left, std::min(position.x, work.right - outer.cx));
    position.y = std::max(work.top, std::min(position.y, work.bottom - outer.cy));
  }
  SetWindowPos(hwnd, nullptr, position.x, position.y, outer.cx, outer.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

std::shared_ptr<Window> Win32App::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void Win32App::quit() { PostMessageW(message_window_, quit_message, 0, 0); }

void Win32App::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto milliseconds = static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(
      delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  post([this, milliseconds, task = std::move(task)]() mutable {
    const UINT_PTR id = next_timer_++;
    if (SetTimer(message_window_, id, milliseconds, nullptr) != 0) {
      timers_.emplace(id, std::move(task));
    }
  });
}

HandOverAnswer Win32App::receive(std::vector<std::filesystem::path> files) {
  if (exiting_ || !builder_.on_hand_over) return HandOverAnswer::refused;
  const HandOverAnswer answer = builder_.on_hand_over(shared_from_this(), std::move(files));
  if (answer == HandOverAnswer::taken) bring_to_front();
  return answer;
}

void Win32App::hand_over_files(std::vector<std::filesystem::path> files) {
  if (exiting_ || !builder_.on_hand_over || files.empty()) return;
  (void)builder_.on_hand_over(shared_from_this(), std::move(files));
}

bool Win32App::takes_files() const {
  return !exiting_ && builder_.on_hand_over && builder_.takes_files && builder_.takes_files();
}

void Win32App::choose_files(Win32Window& window) {
  if (choosing_files_ || window.hwnd == nullptr) return;
  choosing_files_ = true;
  std::vector<std::filesystem::path> chosen =
      ask_open_paths(window.hwnd, builder_.document_extensions);
  choosing_files_ = false;
  hand_over_files(std::move(chosen));
}

void Win32App::bring_to_front() {
  std::map<std::string, std::shared_ptr<Win32Window>, std::less<>> open;
  {
    std::lock_guard lock(windows_mutex_);
    open = windows_;
  }
  // The later launch has passed on its right to the foreground
  // (AllowSetForegroundWindow), which the user's action gave it.
  for (auto& [label, window] : open) {
    if (window->hwnd == nullptr) continue;
    if (IsIconic(window->hwnd)) ShowWindow(window->hwnd, SW_RESTORE);
    SetForegroundWindow(window->hwnd);
  }
}

void Win32App::browser_failed(Win32Window& window) {
  // Every webview of the browser process reports its end; the user is told
  // once.
  if (std::exchange(browser_failed_, true)) return;
  // Not from inside the webview's event handler: the box runs a modal loop.
  post([this, weak = window.weak_from_this()] {
    const auto failed = weak.lock();
    const std::wstring name = wide::from_utf8(builder_.product_name);
    const std::wstring text = L"The Microsoft Edge WebView2 browser process that shows " + name +
                              L"'s pages has stopped.\n\n" + name +
                              L" closes now. Start it again to go on.";
    MessageBoxW(failed ? failed->hwnd : nullptr, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR);
    begin_exit();
  });
}

LRESULT Win32App::app_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == quit_message) {
    begin_exit();
    return 0;
  }
  if (message == WM_TIMER) {
    const auto found = timers_.find(static_cast<UINT_PTR>(wparam));
    if (found == timers_.end()) return 0;
    KillTimer(hwnd, found->first);
    const std::function<void()> task = std::move(found->second);
    timers_.erase(found);
    task();
    return 0;
  }
  if (message == task_message) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32App::begin_exit() {
  if (exiting_) return;
  exiting_ = true;
  // A later launch from now on finds no pipe, and waits for the claim.
  if (builder_.instance) builder_.instance->close();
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
    const auto found = windows_.find(window.label());
    // Only this window's entry: a window that never got its webview was
    // taken out of the list before it was destroyed.
    if (found == windows_.end() || found->second.get() != &window) return;
    windows_.erase(found);
    last = windows_.empty();
  }
  reach_changed();
  // Closing the last window ends the application.
  if (last) begin_exit();
}

void Win32App::discard(Win32Window& window) {
  const auto keep = window.shared_from_this();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(window.label());
  }
  if (window.hwnd != nullptr) DestroyWindow(window.hwnd);
}

void Win32App::run_menu_action(Win32Window& window, MenuAction action) {
  switch (action) {
    case MenuAction::open_files:
      choose_files(window);
      break;
    case MenuAction::close_window:
      PostMessageW(window.hwnd, WM_CLOSE, 0, 0);
      break;
    case MenuAction::quit:
      quit();
      break;
    case MenuAction::undo:
    case MenuAction::redo:
    case MenuAction::cut:
    case MenuAction::copy:
    case MenuAction::paste:
    case MenuAction::select_all:
      window.edit(action);
      break;
    case MenuAction::minimize:
      ShowWindow(window.hwnd, SW_MINIMIZE);
      break;
    case MenuAction::maximize:
      ShowWindow(window.hwnd, IsZoomed(window.hwnd) ? SW_RESTORE : SW_MAXIMIZE);
      break;
    case MenuAction::zoom_in:
    case MenuAction::zoom_out:
    case MenuAction::actual_size:
      window.zoom(action);
      break;
    case MenuAction::about: {
      const std::wstring name = wide::from_utf8(builder_.product_name);
      const std::wstring text = name + L"\nVersion " + wide::from_utf8(builder_.version);
      MessageBoxW(window.hwnd, text.c_str(), (L"About " + name).c_str(),
                  MB_OK | MB_ICONINFORMATION);
      break;
    }
    case MenuAction::print:
      window.print_page();
      break;
    case MenuAction::find:
      window.open_find();
      break;
    case MenuAction::separator:
      break;
  }
}

LRESULT Win32App::window_message(Win32Window& window, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = window.hwnd;
  switch (message) {
    case WM_GETMINMAXINFO: {
      // The minimum as fitted to the screen the window opened on.
      const LogicalSize minimum = window.min_inner_size;
      if (minimum.width > 0 || minimum.height > 0) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const SIZE frame = frame_size(minimum, dpi_of(hwnd), GetMenu(hwnd) != nullptr);
        if (minimum.width > 0) limits->ptMinTrackSize.x = frame.cx;
        if (minimum.height > 0) limits->ptMinTrackSize.y = frame.cy;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's proposal keeps the window's logical size on the new
      // monitor; the webview follows on WM_SIZE.
      const auto* proposed = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                   proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wparam) == 0 && lparam == 0) {
        if (const auto action = action_of(LOWORD(wparam))) {
          run_menu_action(window, *action);
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      // The page is not asked first (beforeunload): WebView2 offers no way
      // for the host to let the page run it and learn the user's answer;
      // closing the controller ends the page at once.
      DestroyWindow(hwnd);
      return 0;
    case WM_SIZE:
      // Minimised, the webview stops rendering; shown again, it goes on.
      if (wparam == SIZE_MINIMIZED) window.show_webview(false);
      if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) window.show_webview(true);
      window.fit_webview();
      break;
    case WM_MOVE:
      window.window_moved();
      break;
    case WM_SETTINGCHANGE:
      // The user switched between light and dark for apps: the title bar
      // and the background follow (the page learns it from the webview).
      if (app_mode_changed(lparam)) {
        follow_app_mode(hwnd);
        HBRUSH before = background_;
        background_ = CreateSolidBrush(start_page_background());
        SetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(background_));
        if (before != nullptr) DeleteObject(before);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      break;
    case WM_SETFOCUS:
      window.focus_webview();
      break;
    case WM_ACTIVATE:
      // Deactivated (Alt+Tab, a click elsewhere, a window of another
      // program coming up) or activated again: an Alt pressed before is
      // not alone.
      window.keyboard_lost();
      break;
    case WM_DESTROY:
      RevokeDragDrop(hwnd);
      window.close_webview();
      break;
    case WM_NCDESTROY: {
      // Keeps the window alive until this handler is done with it.
      const auto keep = window.shared_from_this();
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      window_destroyed(window);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

const page::AssetServing& Win32App::asset_serving() const {
  // WebView2 loads the application's own pages over http from
  // "http://<scheme>.localhost"; the webview answers them itself.
  static const page::AssetServing serving = page::AssetServing::over_http();
  return serving;
}

std::optional<std::filesystem::path> Win32App::ask_save_path(std::string_view title,
                                                             std::string_view suggested_name) {
  return win32::ask_save_path(title, suggested_name);
}

void Win32App::tell(std::string_view message) {
  std::shared_ptr<Win32Window> owner;
  {
    const std::lock_guard lock(windows_mutex_);
    if (windows_.empty()) return;
    owner = windows_.begin()->second;
  }
  // Not from inside a webview's event handler (a download's end is told
  // from one): the box runs a modal loop of its own. Modal for its owner,
  // as every Windows message box is.
  post([this, weak = std::weak_ptr<Win32Window>(owner), text = wide::from_utf8(message)] {
    const auto window = weak.lock();
    if (!window || window->hwnd == nullptr) return;
    const std::wstring name = wide::from_utf8(builder_.product_name);
    MessageBoxW(window->hwnd, text.c_str(), name.c_str(), MB_OK | MB_ICONWARNING);
  });
}

}  // namespace win32

Result<std::unique_ptr<Runner>> build(Builder builder) {
  auto app = std::make_shared<win32::Win32App>(std::move(builder));
  if (Result<void> built = app->build(); !built.ok()) return built.error();
  return std::unique_ptr<Runner>(std::make_unique<win32::Win32Runner>(std::move(app)));
}

}  // namespace zirorez::desktop
