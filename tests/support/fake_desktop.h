// An in-memory desktop layer for tests: an application whose windows record
// what is asked of them, and hooks that a test fires by hand. Test
// executables link this library (zirorez_test_fake_desktop) instead of a
// platform layer; its application also answers the asset serving and the
// Save dialog.
//
// Threads: the thread that fires a hook plays the event-loop thread. Every
// request (eval, navigate, get_window) may come from any thread; a test
// waits for requests from other threads with next_script/next_navigation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/desktop.h"
#include "url/url.h"

namespace zirorez::fake {

// How long a test waits for a request from another thread before it gives
// up and fails; long, since it only bounds a hang.
inline constexpr std::chrono::milliseconds default_wait{60'000};

class FakeWindow final : public desktop::Window {
 public:
  explicit FakeWindow(desktop::WindowOptions options);

  const std::string& label() const override { return options_.label; }
  // Recorded and reported delivered while the window is open.
  bool eval(std::string script) override;
  // Recorded the same way; `done` waits for complete_scripts.
  bool eval_then(std::string script, ScriptDone done) override;
  bool navigate(const url::Url& target) override;
  bool set_allowed_addresses(page::AllowedAddresses allowed) override;

  // The options the window was created with, hooks included.
  const desktop::WindowOptions& options() const { return options_; }

  // Closes the window: the application no longer finds it, and later
  // requests report that they were not delivered (and are not recorded).
  void close();
  bool is_closed() const;

  // Every delivered request so far, in order.
  std::vector<std::string> scripts() const;
  std::vector<url::Url> navigations() const;
  // Every delivered change of the allowed addresses, with the number of navigations delivered
  // before it.
  struct AllowedAddressesChange {
    page::AllowedAddresses allowed;
    std::size_t after_navigations = 0;
  };
  std::vector<AllowedAddressesChange> allowed_addresses_changes() const;

  // The oldest delivered request that no earlier call has returned, waiting
  // for one up to `timeout`; absent when none came.
  std::optional<std::string> next_script(std::chrono::milliseconds timeout = default_wait);
  std::optional<url::Url> next_navigation(std::chrono::milliseconds timeout = default_wait);

  // Plays the page for the scripts of eval_then, oldest first, on the
  // calling thread, as the event loop would: answers each with `page`'s
  // value for it (absent: it did not run) and calls its `done`, including
  // those asked for meanwhile, until none waits. A closed window's are
  // dropped uncalled. Returns how many were answered.
  using Page = std::function<std::optional<std::string>(const std::string& script)>;
  std::size_t complete_scripts(const Page& page);

  // Fire the window's hooks as the webview would, on the calling thread. A
  // hook that was not installed gives the webview's default: navigations
  // and new windows are allowed, downloads proceed.
  bool fire_navigation(const url::Url& target);
  void fire_page_load(const url::Url& page, desktop::LoadEvent event);
  bool fire_download(desktop::DownloadEvent& event);
  desktop::NewWindowResponse fire_new_window(const url::Url& target,
                                             const desktop::NewWindowFeatures& features = {});

 private:
  desktop::WindowOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::vector<std::string> scripts_;
  // The scripts of eval_then not yet completed, by their place in scripts_.
  std::deque<std::pair<std::size_t, ScriptDone>> waiting_;
  std::vector<url::Url> navigations_;
  std::vector<AllowedAddressesChange> allowed_addresses_changes_;
  std::size_t scripts_taken_ = 0;
  std::size_t navigations_taken_ = 0;
};

class FakeApp final : public desktop::App {
 public:
  // Records the options and opens the window, unless window creation was
  // made to fail.
  Result<std::shared_ptr<desktop::Window>> create_window(desktop::WindowOptions options) override;
  // The open window with this label; closed ones are not found.
  std::shared_ptr<desktop::Window> get_window(std::string_view label) override;
  // The folder set by set_executable_dir; "unknown path" when none is set.
  Result<std::filesystem::path> executable_dir() override;
  void quit() override;
  // Recorded; the task runs when a test calls run_timers.
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // By default the scheme "zirorez" and no http origin.
  const page::AssetServing& asset_serving() const override;
  // Answered from the queue of queue_save_answer, and recorded.
  std::optional<std::filesystem::path> ask_save_path(std::string_view title,
                                                     std::string_view suggested_name) override;
  // Recorded (told()).
  void tell(std::string_view message) override;

  // Replaces what asset_serving() answers. Set it before any thread reads it.
  void set_asset_serving(page::AssetServing serving);
  void set_executable_dir(std::optional<std::filesystem::path> folder);
  // Makes every later create_window fail with `text`.
  void fail_window_creation(std::string text);
  // Runs `step` inside every later create_window, before the window exists
  // (and before a failure set above is returned), as the time a platform
  // takes to make a window and its webview.
  void while_making_windows(std::function<void()> step);

  // The window with this label, open or closed, as the fake; null if none
  // was created.
  std::shared_ptr<FakeWindow> window(std::string_view label) const;
  // Every window created, in order.
  std::vector<std::shared_ptr<FakeWindow>> windows() const;
  int quit_count() const;
  // The delays of the timers set since the last run_timers, in order.
  std::vector<std::chrono::milliseconds> timer_delays() const;
  // Runs every timer set so far, in the order they were set, as if each
  // delay had passed; returns how many ran.
  std::size_t run_timers();
  // Every message told, in order.
  std::vector<std::string> told() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::optional<std::filesystem::path> executable_dir_;
  std::optional<std::string> window_error_;
  std::function<void()> while_making_;
  int quits_ = 0;
  std::vector<std::string> told_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
  page::AssetServing serving_{"zirorez", std::nullopt};
};

std::shared_ptr<FakeApp> make_app();

// --------------------------------------------------------- Save dialog ----

struct SaveDialogRequest {
  std::string title;
  std::string suggested_name;
};

// The Save dialogs of every FakeApp share one script.
// Queues the answer for the next Save dialog: a path (confirmed) or absent
// (cancelled). A dialog with no queued answer is cancelled.
void queue_save_answer(std::optional<std::filesystem::path> answer);
// Every dialog shown since the last reset, in order.
std::vector<SaveDialogRequest> save_dialog_requests();
// Drops queued answers and recorded requests.
void reset_save_dialog();

}  // namespace zirorez::fake
