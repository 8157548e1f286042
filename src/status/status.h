// The start page's status display: the reason the backend did not start,
// kept for the page and shown again when it loads, and the news that the
// backend has ended. What the shell knows of the backend itself is in
// status/backend.h; which page is the start page, in page/page.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.h"
#include "page/page.h"
#include "url/url.h"

namespace zirorez::status {

// The label of the main window, whose first page is the start page.
inline constexpr std::string_view main_label = "main";

// `text` as a double-quoted literal, valid as JSON and as a page script's
// string literal. Pure.
std::string quote_for_script(std::string_view text);

// The script that puts "zirorez could not start." and `text` into the start
// page's status display.
std::string failure_script(std::string_view text);

// The script that says in the start page's status display that the
// analysis engine has stopped and that starting zirorez again is the way
// on.
std::string ended_script();

// The script that puts "zirorez has stopped." and `text` into the start
// page's status display.
std::string stopped_script(std::string_view text);

// Shows `text` on the start page as the reason the backend did not start.
// Any thread; never blocks. The latest text is also kept and shown again
// when the start page finishes loading, so a failure that comes before the
// page or the main window exists is not lost. Without a main window the
// text is only kept.
void show_failure(const desktop::AppHandle& app, std::string_view text);

// Whether a reason why the backend did not start has been shown
// (show_failure), or the backend's page has been given up, in this run.
// Any thread.
bool start_failed();

// Why the shell gave the backend's page up.
enum class PageLoss {
  not_loaded,     // the hand-over's first load failed: no connection, or cut off
  crashed,        // its web process ended again soon after the page was reloaded
  out_of_memory,  // the same, and the engine said it ran out of memory
};

// The sentence for `loss`, under its heading: "zirorez could not start."
// for a page never shown, "zirorez has stopped." for one that was.
std::string page_loss_text(PageLoss loss);

// Gives the backend's page up: records it (status::page_given_up), keeps
// the sentence for `loss` as the start page's reason, holds the main
// window's page to the start page's own addresses and sends the window
// there, which then says why. No later ready line of this run shows the
// backend's page again; a later launch starts a new backend
// (begin_backend_run). Event-loop thread.
void give_up_backend_page(const desktop::AppHandle& app, PageLoss loss);

// Begins a new backend run: forgets the origin, the backend's end, the
// hand-over, the page given up and the kept reason of the run before, so
// that the start page reads "Starting zirorez…" again. Returns the new
// run's number. Event-loop thread, before the new backend is launched.
std::uint64_t begin_backend_run();

// Called by the main window's page-load hook when a page has finished
// loading; acts only on the start page. Before the hand-over it shows the
// failure kept by `show_failure`, if any. After the hand-over it shows no
// old reason; once the backend has ended (`record_backend_ended`) it says
// so (`ended_script`). `serving` is how the platform serves the start page.
void show_start_page_status(desktop::Window& window, const url::Url& page, desktop::LoadEvent event,
                            const page::AssetServing& serving);

}  // namespace zirorez::status
