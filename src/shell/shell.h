// The shell's start and its main window: what runs when the event loop is
// ready and what runs for each run event.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "desktop/desktop.h"

namespace zirorez::shell {

inline constexpr std::string_view window_title = config::product_name;
// What the webview does not do for the user: translate, check spelling,
// fill in forms from a server's answers, ask servers about pages, update
// its components, sync, ping. Where the webview shows the program no
// connection of the page (WebSockets, WebRTC), its desktop layer adds the
// arguments that hold those to the backend too.
inline constexpr std::string_view browser_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,"
    "msEdgeTranslate,msEdgeSpellcheck,AutofillServerCommunication "
    "--disable-background-networking --disable-component-update "
    "--disable-sync --no-pings --disable-domain-reliability";

// The application menu: File, Edit, View, Window, Help.
desktop::Menu standard_menu();

// The setup hook: queues the launch files named on the command line,
// starts the supervisor thread, and then opens the main window on the
// start page with its hooks. Event-loop thread, once.
Result<void> setup_shell(const desktop::AppHandle& app);

// The run-event callback: stops the backend on the exit event; from the
// exit request on, later launches' files are refused.
void on_run_event(const desktop::AppHandle& app, desktop::RunEvent event);

// The hand-over hook: a later launch's files go to the page
// (bridge::receive_files); when the backend has failed or ended, the
// launch first starts it again (supervisor::start_backend_again), so that
// they go to the new backend's page. Event-loop thread.
desktop::HandOverAnswer receive_later_launch(const desktop::AppHandle& app,
                                             std::vector<std::filesystem::path> files);

// The launch files among `arguments`: those that name an existing file that
// is not a directory (links followed), in order, as written.
std::vector<std::filesystem::path> select_launch_files(
    const std::vector<std::filesystem::path>& arguments);

// What a later launch hands to the running instance: the launch files
// among `arguments`, each made absolute against `working_folder` (a
// relative path is joined to it, as given; an absolute one stays).
std::vector<std::filesystem::path> files_to_hand_over(
    const std::vector<std::filesystem::path>& arguments,
    const std::filesystem::path& working_folder);

}  // namespace zirorez::shell
