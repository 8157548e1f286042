// The page policy, in one place: how the platform serves the built-in
// pages, which page is the start page and where it is, which addresses the
// main window's page may request, which navigations it may make, and what it
// is given when it asks for more. Pure
// rules, without state: the hooks and both desktop layers hand in what they
// know (the serving form, the recorded backend origin, the backend's life).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace zirorez::page {

// The start page's asset path, as windows name it.
inline constexpr std::string_view start_page_path = "index.html";

// How the platform serves the built-in pages to its webview.
struct AssetServing {
  // The scheme name under which pages are served ("zirorez").
  std::string scheme;
  // Where the platform's webview loads the built-in pages over http
  // instead ("http://zirorez.localhost"), that origin; otherwise none.
  std::optional<std::string> http_origin;

  // The two forms, with the application's one scheme name: pages under
  // the scheme itself, or over http from "http://<scheme>.localhost".
  static AssetServing under_scheme();
  static AssetServing over_http();
  // The address that a window opens for the built-in page at `path`
  // ("index.html"; leading slashes do not count).
  std::string page_address(std::string_view path) const;
};

// The start page's address under `serving`: page_address(start_page_path).
std::optional<url::Url> start_page_address(const AssetServing& serving);

// Whether `page` is the start page for a platform that serves its pages as
// `serving` does: the host "localhost" (as written) on the application's
// own scheme, or any page of the http origin the platform serves them
// under. The navigation policy and the start page's status display share
// this answer.
bool is_start_page(const url::Url& page, const AssetServing& serving);

// The addresses a window's page may request. Every request of its webview
// (pages, frames, subresources, scripts' requests, sockets, beacons,
// prefetches, media, fonts, workers) goes to an address that `allows`
// admits; any other is refused inside the webview, silently, before a
// connection is opened or a name is looked up. On Windows the webview shows
// the program no WebSocket connection, so there sockets are not held to it.
struct AllowedAddresses {
  // Schemes allowed whatever the rest of the address ("data", "blob",
  // "about", the built-in pages' own scheme): nothing on them leaves the
  // machine.
  std::vector<std::string> schemes;
  // Origins allowed, in the URL Standard's ASCII serialization
  // ("http://127.0.0.1:8765", "ws://127.0.0.1:8765").
  std::vector<std::string> origins;

  bool operator==(const AllowedAddresses&) const = default;
};

// Whether `allowed` admits a request for `target`: its scheme is one of
// `schemes`, or its origin is byte for byte one of `origins`. Pure.
bool allows(const AllowedAddresses& allowed, const url::Url& target);

// The addresses the main window's page may request, for a platform that
// serves its pages as `serving` does, with `backend` as the recorded
// backend origin: the start page's own scheme and, where there is one, its
// http origin; content made in place (data:, blob:, about:); and once a
// backend origin is recorded, that origin and WebSocket connections to its
// host and port. Nothing else: no other host, port or scheme, https
// included. The navigation policy and both webview layers hold the page to
// this one answer. Pure.
AllowedAddresses main_page_addresses(const AssetServing& serving,
                                     std::optional<std::string_view> backend);

// The ports on 127.0.0.1 that `allowed` names, each once, in order: the
// port of each origin whose host is that address (its scheme's default
// where it names none). A webview layer that cannot see every connection
// the page makes carries these on and no others. Pure.
std::vector<std::uint16_t> loopback_ports(const AllowedAddresses& allowed);

// Whether the backend process still runs, as far as the shell knows.
enum class BackendLife { running, ended };

// Whether the main window has been handed over to the backend's page. The
// ready line records the origin at once, but the window may still be being
// made then, its own first load of the start page still to come.
enum class HandOver { pending, made };

// Whether the main window may navigate to `target`, for a platform that
// serves its pages as `serving` does, with `backend` as the recorded
// backend origin, `life` as the backend's and `hand_over` saying whether
// the window has been handed over to it (which it can only have been once
// an origin is recorded): the backend origin; the start page until the
// hand-over and again once the backend has ended; blob:, data: and about:
// pages. Every page it admits is within main_page_addresses. Pure.
bool allow_navigation(const url::Url& target, const AssetServing& serving,
                      std::optional<std::string_view> backend,
                      BackendLife life = BackendLife::running, HandOver hand_over = HandOver::made);

// What becomes of a page whose web process has ended on its own (crashed,
// or ended by the engine for its memory use).
enum class AfterCrash { reload, give_up };

// Whether such a page is loaded again: the first time, and whenever the
// crash comes `again_within` or more after the page's last reload, it is; a
// crash sooner than that says the page takes its process down by itself,
// and loading it again would only lose the user's work in it again and
// again (a page that outgrew its memory after loading was seen to do so
// every 8 seconds), so it is given up. A minute leaves a crash that comes
// after real use, long after a reload, its own reload. Not thread-safe.
class CrashPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds again_within{60};

  AfterCrash after_crash(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_reload_;
};

// What a page may ask the webview for beyond what it may load and where it
// may go, as both webviews name it to the program.
enum class Permission {
  camera,
  microphone,
  notifications,
  geolocation,
  // A script reading the clipboard without the user's paste.
  clipboard_read,
  persistent_storage,
  pointer_lock,
  // The page's element filling the screen (requestFullscreen).
  full_screen,
  // Several downloads started by a page without the user's action each.
  automatic_downloads,
  // Any other: devices, sensors, fonts, files, windows, what a later
  // engine adds.
  other,
};

// Whether the main window's page is given `asked`: only pointer lock, full
// screen and automatic downloads are; every other request is refused,
// silently, as the page would see a user's refusal. Both webviews answer by
// this one rule. Pure.
bool grants(Permission asked);

}  // namespace zirorez::page
