// The desktop layer: one application with native windows whose content is
// the system webview. The shell's logic is written against this header only;
// each platform implements it in its own folder (gtk/, win32/), and the
// tests use an in-memory double (tests/support/fake_desktop.h).
//
// Threads: the event-loop thread is the thread that calls `run`. Every hook
// and every run event is called there. `App` and `Window` handles may be
// used from any thread; requests made on another thread are carried over to
// the event-loop thread and are fire-and-forget.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "desktop/hand_over.h"
#include "page/page.h"
#include "url/url.h"

namespace zirorez::desktop {

class App;
class Window;

// ---------------------------------------------------------------- menu ----

// The platform's predefined menu items. The platform draws them with its
// own labels and shortcuts and carries out their action itself.
enum class MenuAction {
  // The system's file chooser, for documents to hand to the page (see
  // Builder::on_hand_over).
  open_files,
  close_window,
  quit,
  undo,
  redo,
  separator,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  maximize,
  // The page's zoom: one step larger, one step smaller, back to 100 %.
  zoom_in,
  zoom_out,
  actual_size,
  about,
  // Prints the page shown, through the system's Print dialog; nothing on
  // the start page, which has nothing to print.
  print,
  // Opens the find bar, which finds text in the page shown.
  find,
};

struct MenuItem {
  MenuAction action;
  std::string label;  // "&" marks the access key; empty for a separator
};

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
};

// The application menu, as a description the platform renders.
struct Menu {
  std::vector<Submenu> submenus;
};

// --------------------------------------------------------------- hooks ----

// A top-level page load has started, has finished, or has failed: its
// document could not be loaded (no connection, the response cut off); the
// platform then shows no error page of its own, and the webview stays on
// what it showed. A load that is cancelled or replaced by another, or turns
// into a download, has not failed. An HTTP error status is a page.
enum class LoadEvent { started, finished, failed };

// A download asks where its file is to go. The handler may replace
// `destination`; answering true lets the download write there.
struct DownloadRequested {
  std::string url;
  std::filesystem::path destination;
};

// Why a download could not be written to the place chosen for it.
enum class SaveFailure {
  no_space,     // the disk (or the user's share of it) is full
  not_allowed,  // the folder may not be written to by this user, or is read-only
  folder_gone,  // the folder is not there (any more)
  disk_error,   // the system failed to write it, for any other reason
  broken_off,   // the page's response broke off before it was complete
};

// A download that was given a place and failed to be written there; the
// platform has left nothing of it at that place.
struct SaveFailed {
  std::filesystem::path destination;
  SaveFailure reason = SaveFailure::disk_error;
};

// A download has ended. `path` is present only when it completed; `failed`
// only when it had a place and could not be written there (a download
// cancelled, or refused a place, has neither).
struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
  std::optional<SaveFailed> failed;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

struct NewWindowFeatures {
  std::optional<int> width;
  std::optional<int> height;
  std::optional<int> x;
  std::optional<int> y;
};

enum class NewWindowResponse { allow, deny };

// Asked before every top-level navigation, with the parsed target. true
// admits it; false cancels it and the current page stays.
using NavigationHook = std::function<bool(const url::Url&)>;
// Called when a top-level page load starts, when it has finished and when
// it has failed, with the URL of the page (for a failed load, the one that
// could not be loaded).
using PageLoadHook = std::function<void(Window&, const url::Url&, LoadEvent)>;
// Called for every download; see DownloadRequested. The answer to a
// DownloadFinished is not used.
using DownloadHook = std::function<bool(Window&, DownloadEvent&)>;
// The page's web process has ended on its own, which leaves the view
// empty: it crashed, or the engine ended it for its memory use.
enum class PageCrash { crashed, out_of_memory };
// What the platform does then: load the page again in a new process, or
// leave the view to the hook (which navigates it elsewhere).
enum class CrashAnswer { reload, leave };
// Called when the page's web process has ended on its own. Without a hook,
// the page is loaded again.
using PageCrashHook = std::function<CrashAnswer(Window&, PageCrash)>;
// Called when a page asks for a new window.
using NewWindowHook = std::function<NewWindowResponse(const url::Url&, const NewWindowFeatures&)>;

// ------------------------------------------------------------- windows ----

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// A window's starting and minimum inner sizes, fitted to the room that the
// screen gives its inner area (the monitor's work area less the window's
// frame and menu bar): neither is larger than `room`, and where `room` is
// larger than both, they are as asked.
struct WindowSizes {
  LogicalSize inner;
  LogicalSize min_inner;
};
WindowSizes fit_window_sizes(LogicalSize inner, LogicalSize min_inner, LogicalSize room);

// The page zoom that a zoom action (zoom_in, zoom_out, actual_size) leads
// to from `current` (1.0 is 100 %): the next of the usual steps from 50 %
// to 300 %, and no further.
double next_zoom(double current, MenuAction action);

// What the user is asked, over the window, when its page has stopped
// answering (a script that never ends, a process stuck): to wait for it or
// to reload it, as browsers ask. The same words on every platform.
struct HungPageQuestion {
  std::string title;
  std::string text;
  std::string wait;
  std::string reload;
};
HungPageQuestion hung_page_question();
// After the user chose to wait, how long a page that still does not answer
// is left before they are asked again.
inline constexpr std::chrono::seconds hung_page_wait{10};

// Where a window starts: one of the application's built-in pages, by its
// asset path ("index.html"), or an outside address.
struct AppPage {
  std::string path;
};
using WindowContent = std::variant<AppPage, url::Url>;

struct WindowOptions {
  std::string label;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  WindowContent content;
  // Replaces the webview's own argument string where the platform's webview
  // takes one (WebView2); elsewhere (WebKitGTK) it is not used. For a window
  // with allowed addresses, the platform adds what it needs to hold the
  // page's connections to them (on WebView2, a proxy of its own).
  std::string browser_arguments;
  // No browsing data outlives the process.
  bool private_mode = false;
  // The addresses the page may request, and connect to, from its first
  // load on; absent, any.
  std::optional<page::AllowedAddresses> allowed_addresses;

  NavigationHook on_navigation;
  PageLoadHook on_page_load;
  DownloadHook on_download;
  NewWindowHook on_new_window;
  PageCrashHook on_page_crash;
};

// A window and its webview. The handle stays valid after the window has
// closed; requests then report that they were not delivered.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Asks the webview to run `script` in the page it shows at that moment.
  // Callable from any thread; does not wait for the script. Returns whether
  // the request could be delivered.
  [[nodiscard]] virtual bool eval(std::string script) = 0;

  // What became of a script asked for with eval_then: its completion value
  // as JSON text ("true", "null"), or absent when it did not run to its end
  // (the page went first, it threw, or the webview could not run it, as
  // when out of memory). Called on the event-loop thread with the window.
  using ScriptDone = std::function<void(Window& window, std::optional<std::string> value)>;
  // Like eval, and then calls `done` once the script has completed in the
  // page. `done` is called at most once, and never after the window has
  // closed (it is then destroyed without a call); never from within
  // eval_then. Callable from any thread; does not wait.
  [[nodiscard]] virtual bool eval_then(std::string script, ScriptDone done) = 0;

  // Asks the webview to load `target`. Callable from any thread; does not
  // wait for the load. Returns whether the request could be delivered.
  [[nodiscard]] virtual bool navigate(const url::Url& target) = 0;

  // Replaces the addresses the page may request (see
  // page::AllowedAddresses). Callable from any thread; does not wait. A
  // navigation asked for afterwards on the same thread starts only once
  // `allowed` holds. Returns whether the request could be delivered.
  [[nodiscard]] virtual bool set_allowed_addresses(page::AllowedAddresses allowed) = 0;
};

// ---------------------------------------------------- built-in pages ----

// What the application's own scheme answers for a request.
struct AssetResponse {
  std::string body;
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// ---------------------------------------------------------- application ----

// The running application. Shared handles (`AppHandle`) are cheap to copy
// and usable from any thread.
class App {
 public:
  virtual ~App() = default;

  // Creates a window. Event-loop thread only.
  [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(WindowOptions options) = 0;

  // The open window with this label, or none. Any thread.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // The folder of the running executable, where the application's
  // resources lie. The error text is "unknown path" when it cannot be found.
  // Every platform finds it the same way (process::executable_dir).
  [[nodiscard]] virtual Result<std::filesystem::path> executable_dir();

  // Asks the event loop to end; the exit event follows. Any thread.
  virtual void quit() = 0;

  // Runs `task` on the event-loop thread once `delay` has passed, unless
  // the event loop has ended by then. Any thread.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // The form in which this platform serves its built-in pages. Fixed for
  // the life of the application; any thread.
  virtual const page::AssetServing& asset_serving() const = 0;

  // The system's Save dialog. Shows the dialog titled `title` with the
  // single file type "All Files" (*.*) and `suggested_name` in the name
  // box, not modal: no window is disabled while it is open. Where the
  // platform can keep a dialog above a window without disabling it (GTK's
  // transient parent), the dialog belongs to the application's window;
  // otherwise it has no owner window. Returns the confirmed path, or absent
  // when the user cancels or the dialog cannot be shown. Returns when the
  // dialog closes; the event loop runs meanwhile, so the main window stays
  // usable, and a quit meanwhile cancels the dialog. Event-loop thread only.
  [[nodiscard]] virtual std::optional<std::filesystem::path> ask_save_path(
      std::string_view title, std::string_view suggested_name) = 0;

  // Tells the user `message`, one plain sentence, in the system's message
  // box, which belongs to the main window (it stays above it): without
  // disabling it where the platform's box allows (GTK), modal for it where
  // every box is (Windows). Returns at once; the box closes when the user
  // has read it. Without a window, nothing is shown. Event-loop thread
  // only.
  virtual void tell(std::string_view message) = 0;
};

using AppHandle = std::shared_ptr<App>;

// The application's life, as every platform reports it: ready once setup
// has run, exit_requested when the user or the program asks the event loop
// to end, and exit last.
enum class RunEvent {
  ready,
  exit_requested,
  exit,  // the last event before the process ends
};

// -------------------------------------------------------- one instance ----

// One running instance of the program per user and login session. A later
// launch hands its launch files to the running instance and ends; see
// claim_instance.

// The running instance's answer to a later launch: it has taken the files
// (the later launch ends), or it cannot take them (it is closing), and the
// later launch runs as an instance of its own.
enum class HandOverAnswer { taken, refused };

// Called on the event-loop thread of the running instance, after setup,
// for each later launch, with its launch files as absolute paths in its
// order (possibly none). A taken hand-over brings the main window to the
// front. The files that the user drops on a window, or chooses with the
// open_files menu item, come the same way (absolute, in the order the drag
// or the chooser gives them, never none); the window is in front already.
using HandOverHook =
    std::function<HandOverAnswer(const AppHandle&, std::vector<std::filesystem::path> files)>;

// The running instance's end of the channel that later launches reach;
// each platform defines it. Held by the application for its whole life.
class InstanceChannel;

struct InstanceClaim {
  // This launch has handed its files to the running instance and must end
  // now, with status 0, before it makes any window or starts any backend.
  bool handed_over = false;
  // Present when this launch is the running instance: give it to the
  // builder. Absent when it runs on its own (no channel can be made here,
  // or the running instance could not take the files in time).
  std::shared_ptr<InstanceChannel> channel;
};

// Decides whether this launch is the user's running instance of the
// program named `identifier`. When another instance runs, hands it `files`
// (absolute) and waits a bounded time for its answer. Of launches racing at
// start, exactly one becomes the running instance. Never fails: where no
// channel exists, the launch runs on its own. Call it once, on the thread
// that will run the event loop, before build().
[[nodiscard]] InstanceClaim claim_instance(std::string_view identifier,
                                           const std::vector<std::filesystem::path>& files);

// ------------------------------------------------------------ building ----

using SetupHook = std::function<Result<void>(const AppHandle&)>;
using RunEventHook = std::function<void(const AppHandle&, RunEvent)>;
using MenuFactory = std::function<Menu()>;
// Answers every request on the application's own scheme, by path.
using AssetHandler = std::function<AssetResponse(std::string_view path)>;

struct Builder {
  std::string identifier;    // "com.zirorez.desktop"
  std::string product_name;  // shown in the About box
  std::string version;       // shown in the About box
  MenuFactory menu;
  SetupHook setup;
  AssetHandler assets;
  // The running instance's channel (claim_instance) and what it does with
  // a later launch's files; without a channel, no later launch reaches
  // this one.
  std::shared_ptr<InstanceChannel> instance;
  HandOverHook on_hand_over;
  // Whether files handed over now would reach a page: a drag of files over
  // a window shows that it would copy them, or that nothing takes them.
  // Asked on the event-loop thread while a drag moves; without it, nothing
  // takes them.
  std::function<bool()> takes_files;
  // The file name extensions (lower case, without the dot) of the
  // documents the program reads: File › Open… shows these files first.
  std::vector<std::string> document_extensions;
  // What the burst of later launches' files that on_hand_over is
  // collecting holds now: the channel refuses a later launch that would
  // take it past max_burst. Any thread.
  std::function<HandOverSize()> burst_held;
};

// A built application, ready to run its event loop.
class Runner {
 public:
  virtual ~Runner() = default;
  // Runs the event loop on the calling thread until the application exits,
  // then returns the process's exit status. `setup` runs once when the
  // loop is ready, before the ready event; an error from it ends the
  // process. The exit event is the last one delivered.
  virtual int run(RunEventHook on_event) = 0;
};

// Builds the application on this platform: the event loop, the menu, the
// asset scheme. No window exists yet.
[[nodiscard]] Result<std::unique_ptr<Runner>> build(Builder builder);

// ---------------------------------------------------------- fatal stop ----

// The one way the program ends on a failure it cannot go on from: tells the
// user `message` as this platform does, then ends the process at once with
// status 1, running no exit event and no static destructor. Used for a
// failed build, a failed setup (`Runner::run`) and a failure before either.
// Any thread.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace zirorez::desktop
