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

// Shows `text` on the start page as the reason the backend did not start.
// Any thread; never blocks. The latest text is also kept and shown again
// when the start page finishes loading, so a failure that comes before the
// page or the main window exists is not lost. Without a main window the
// text is only kept.
void show_failure(const desktop::AppHandle& app, std::string_view text);

// Whether a reason why the backend did not start has been shown
// (show_failure). Any thread.
bool start_failed();

// Called by the main window's page-load hook when a page has finished
// loading; acts only on the start page. Before the hand-over it shows the
// failure kept by `show_failure`, if any. After the hand-over it shows no
// old reason; once the backend has ended (`record_backend_ended`) it says
// so (`ended_script`). `serving` is how the platform serves the start page.
void show_start_page_status(desktop::Window& window, const url::Url& page, desktop::LoadEvent event,
                            const page::AssetServing& serving);

}  // namespace zirorez::status
