// The shell's start and its main window: what runs when the event loop is
// ready, what runs for each run event, and the start page's status display.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/desktop.h"

namespace zirorez::shell {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view window_title = "zirorez";
inline constexpr std::string_view browser_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,"
    "msEdgeTranslate,msEdgeSpellcheck,AutofillServerCommunication "
    "--disable-background-networking --disable-component-update "
    "--disable-sync --no-pings --disable-domain-reliability";

// The application menu: File, Edit, Window, Help.
desktop::Menu standard_menu();

// The setup hook: queues the launch files named on the command line, opens
// the main window on the start page with its hooks, and starts the
// supervisor thread. Event-loop thread, once.
Result<void> setup_shell(const desktop::AppHandle& app);

// The run-event callback: stops the backend on the exit event.
void on_run_event(const desktop::AppHandle& app, desktop::RunEvent event);

// The launch files among `arguments`: those that name an existing file that
// is not a directory (links followed), in order, as written.
std::vector<std::filesystem::path> select_launch_files(
    const std::vector<std::filesystem::path>& arguments);

// The files waiting for the backend's page, under their own lock.
void queue_pending_files(std::vector<std::filesystem::path> files);
std::vector<std::filesystem::path> take_pending_files();

// `text` as a double-quoted literal, valid as JSON and as a page script's
// string literal. Pure.
std::string quote_for_script(std::string_view text);

// The script that puts "zirorez could not start." and `text` into the start
// page's status display.
std::string failure_script(std::string_view text);

// Shows `text` on the start page as the reason the backend did not start.
// Any thread; never blocks. The latest text is also kept and shown again
// when the start page finishes loading, so a failure that comes before the
// page exists is not lost. A no-op without a main window.
void show_failure(const desktop::AppHandle& app, std::string_view text);

// Called by the main window's page-load hook: when the start page has
// finished loading, shows the failure kept by `show_failure`, if any.
void replay_failure(desktop::Window& window, const url::Url& page,
                    desktop::LoadEvent event);

}  // namespace zirorez::shell
