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
// The last three arguments keep the page on this machine where the webview
// shows the program no request: its WebSocket connections and its WebRTC
// traffic. Every connection is sent to a proxy on the loopback discard port,
// where none answers (and the discard service, where one runs, forwards
// nothing). The engine would reach loopback and link-local addresses
// directly whatever the proxy; "<-loopback>" takes that rule away, so those
// go to the dead proxy too, all but 127.0.0.1, where the backend listens
// (its port is not known when the webview starts). The start page on
// zirorez.localhost is answered by the program itself, before any
// connection. WebRTC sends no UDP that does not go through the proxy, which
// carries none: no STUN or TURN packet leaves, and no ICE server's name is
// looked up; TURN over TCP goes to the proxy like any connection.
inline constexpr std::string_view browser_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,"
    "msEdgeTranslate,msEdgeSpellcheck,AutofillServerCommunication "
    "--disable-background-networking --disable-component-update "
    "--disable-sync --no-pings --disable-domain-reliability "
    "--proxy-server=http://127.0.0.1:9 --proxy-bypass-list=<-loopback>;127.0.0.1 "
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";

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
