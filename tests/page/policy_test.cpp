// The navigation policy and the addresses the main window's page may
// request, run against one table of addresses: per address, whether the
// window may navigate there and whether its page may request it, in every
// setting either answer depends on.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "page/page.h"
#include "url/url.h"

namespace zirorez::page {
namespace {

constexpr std::string_view backend = "http://127.0.0.1:8765";

// The two forms in which a platform serves its built-in pages.
const AssetServing scheme_only{"zirorez", std::nullopt};
const AssetServing over_http{"zirorez", "http://zirorez.localhost"};

url::Url parsed(std::string_view text) {
  auto target = url::parse(text);
  EXPECT_TRUE(target.has_value()) << "does not parse: " << text;
  return target.value_or(*url::parse("about:blank"));
}

// Whether the main window may navigate to an address in each of the six
// settings: pages served under the scheme or over http; before the backend
// origin http://127.0.0.1:8765 is recorded, once it is recorded but the
// window not yet handed over to it (the ready line came while the window
// was being made), and after the hand-over.
struct Navigation {
  bool scheme_before;
  bool scheme_ready;
  bool scheme_after;
  bool http_before;
  bool http_ready;
  bool http_after;
};

// Whether the main window's page may request an address in each of the
// four settings: pages under the scheme or over http, before and after the
// backend origin is recorded (the hand-over does not change it).
struct Reach {
  bool scheme_before;
  bool scheme_after;
  bool http_before;
  bool http_after;
};

struct Row {
  std::string_view target;
  Navigation navigation;
  Reach reach;
};

constexpr bool Y = true;
constexpr bool N = false;

constexpr Row rows[] = {
    // The backend's origin: a page and a request once recorded, whatever
    // the path, query, fragment, user information or case of the scheme.
    {"http://127.0.0.1:8765/", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    {"http://127.0.0.1:8765/reports?id=3#top", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    {"http://127.0.0.1:8765/data.json?x=1", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    {"HTTP://127.0.0.1:8765/x", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    {"Http://127.0.0.1:8765", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    {"http://user:secret@127.0.0.1:8765/", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    {"http://user@127.0.0.1:8765/", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    {"http://127.0.0.1:08765/", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    {"http://0x7f.0.0.1:8765/", {N, Y, Y, N, Y, Y}, {N, Y, N, Y}},
    // The backend's sockets: requests once recorded, but no page.
    {"ws://127.0.0.1:8765/", {N, N, N, N, N, N}, {N, Y, N, Y}},
    {"ws://127.0.0.1:8765/live", {N, N, N, N, N, N}, {N, Y, N, Y}},
    // Other origins over http, and sockets to them.
    {"http://127.0.0.1:8766/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"ws://127.0.0.1:8766/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"http://localhost:8765/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"http://127.0.0.1/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"http://127.0.0.1:80/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"http://[::1]:8765/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"http://127.0.0.2:8765/", {N, N, N, N, N, N}, {N, N, N, N}},
    // The backend's server in secure form, other schemes on its host and
    // port, and elsewhere.
    {"https://127.0.0.1:8765/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"wss://127.0.0.1:8765/live", {N, N, N, N, N, N}, {N, N, N, N}},
    {"ftp://127.0.0.1:8765/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"file:///etc/passwd", {N, N, N, N, N, N}, {N, N, N, N}},
    {"file://127.0.0.1/C:/statement.pdf", {N, N, N, N, N, N}, {N, N, N, N}},
    {"mailto:help@zirorez.example", {N, N, N, N, N, N}, {N, N, N, N}},
    {"javascript:alert(1)", {N, N, N, N, N, N}, {N, N, N, N}},
    {"https://zirorez.example/", {N, N, N, N, N, N}, {N, N, N, N}},
    {"https://statements.example/upload", {N, N, N, N, N, N}, {N, N, N, N}},
    // Content that pages create in place.
    {"blob:http://127.0.0.1:8765/6f1e0c2a-1b1c-4f0e-9d55-3c2f2a0e4b11",
     {Y, Y, Y, Y, Y, Y},
     {Y, Y, Y, Y}},
    {"blob:http://127.0.0.1:8765/6f1e", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"blob:https://elsewhere.example/6f1e0c2a", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"blob:https://elsewhere.example/6f1e", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"blob:null/6f1e0c2a", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"data:text/html,<p>statement</p>", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"data:image/png;base64,AAAA", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"data:,", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"about:blank", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"about:srcdoc", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    {"ABOUT:blank", {Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y}},
    // The built-in pages under their own scheme. The page may request
    // anything on it; the window may show only the start page, host
    // exactly "localhost", any port and path, and only until it has been
    // handed over to the backend.
    {"zirorez://localhost/index.html", {Y, Y, N, Y, Y, N}, {Y, Y, Y, Y}},
    {"zirorez://localhost/style.css", {Y, Y, N, Y, Y, N}, {Y, Y, Y, Y}},
    {"zirorez://localhost:1430/any/path?q=1#f", {Y, Y, N, Y, Y, N}, {Y, Y, Y, Y}},
    {"zirorez://localhost", {Y, Y, N, Y, Y, N}, {Y, Y, Y, Y}},
    {"ZIROREZ://localhost/index.html", {Y, Y, N, Y, Y, N}, {Y, Y, Y, Y}},
    {"zirorez://LOCALHOST/index.html", {N, N, N, N, N, N}, {Y, Y, Y, Y}},
    {"zirorez://Localhost/index.html", {N, N, N, N, N, N}, {Y, Y, Y, Y}},
    {"zirorez://127.0.0.1/index.html", {N, N, N, N, N, N}, {Y, Y, Y, Y}},
    {"zirorez://zirorez.localhost/index.html", {N, N, N, N, N, N}, {Y, Y, Y, Y}},
    {"zirorez://localhost.evil/index.html", {N, N, N, N, N, N}, {Y, Y, Y, Y}},
    {"zirorez:///index.html", {N, N, N, N, N, N}, {Y, Y, Y, Y}},
    {"zirorez:/index.html", {N, N, N, N, N, N}, {Y, Y, Y, Y}},
    {"zirorez:index.html", {N, N, N, N, N, N}, {Y, Y, Y, Y}},
    // The built-in pages over http, where the platform serves them so: the
    // page may request anything of that origin, the window may show it
    // only until it has been handed over to the backend.
    {"http://zirorez.localhost/index.html", {N, N, N, Y, Y, N}, {N, N, Y, Y}},
    {"http://zirorez.localhost/style.css", {N, N, N, Y, Y, N}, {N, N, Y, Y}},
    {"http://ZIROREZ.localhost/index.html", {N, N, N, Y, Y, N}, {N, N, Y, Y}},
    {"http://zirorez.localhost:80/index.html", {N, N, N, Y, Y, N}, {N, N, Y, Y}},
    {"http://zirorez.localhost:8080/index.html", {N, N, N, N, N, N}, {N, N, N, N}},
    {"http://zirorez.localhost:8080/style.css", {N, N, N, N, N, N}, {N, N, N, N}},
    {"https://zirorez.localhost/index.html", {N, N, N, N, N, N}, {N, N, N, N}},
    {"https://zirorez.localhost/style.css", {N, N, N, N, N, N}, {N, N, N, N}},
    {"http://other.localhost/index.html", {N, N, N, N, N, N}, {N, N, N, N}},
};

TEST(AllowNavigation, FollowsTheRulesInEverySetting) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    const url::Url target = parsed(row.target);
    const Navigation& expected = row.navigation;
    EXPECT_EQ(allow_navigation(target, scheme_only, std::nullopt), expected.scheme_before)
        << "scheme only, no backend origin";
    EXPECT_EQ(
        allow_navigation(target, scheme_only, backend, BackendLife::running, HandOver::pending),
        expected.scheme_ready)
        << "scheme only, backend origin recorded, not handed over";
    EXPECT_EQ(allow_navigation(target, scheme_only, backend), expected.scheme_after)
        << "scheme only, handed over";
    EXPECT_EQ(allow_navigation(target, over_http, std::nullopt), expected.http_before)
        << "over http, no backend origin";
    EXPECT_EQ(allow_navigation(target, over_http, backend, BackendLife::running, HandOver::pending),
              expected.http_ready)
        << "over http, backend origin recorded, not handed over";
    EXPECT_EQ(allow_navigation(target, over_http, backend), expected.http_after)
        << "over http, handed over";
  }
}

// Once the backend has ended, the start page is admitted again, so that the
// shell can say there that it has ended; everything else is as after the
// hand-over. In the table above, that is whatever is admitted before or
// after the hand-over. Before the hand-over (no origin yet, or one whose
// hand-over is still to come), the backend's end changes nothing.
TEST(AllowNavigation, AfterTheBackendHasEndedTheStartPageIsAdmittedAgain) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    const url::Url target = parsed(row.target);
    const Navigation& expected = row.navigation;
    EXPECT_EQ(allow_navigation(target, scheme_only, backend, BackendLife::ended),
              expected.scheme_before || expected.scheme_after)
        << "scheme only, backend ended";
    EXPECT_EQ(allow_navigation(target, over_http, backend, BackendLife::ended),
              expected.http_before || expected.http_after)
        << "over http, backend ended";
    EXPECT_EQ(allow_navigation(target, scheme_only, backend, BackendLife::ended, HandOver::pending),
              expected.scheme_ready)
        << "scheme only, backend ended after its ready line, before the hand-over";
    EXPECT_EQ(allow_navigation(target, over_http, backend, BackendLife::ended, HandOver::pending),
              expected.http_ready)
        << "over http, backend ended after its ready line, before the hand-over";
    EXPECT_EQ(allow_navigation(target, scheme_only, std::nullopt, BackendLife::ended),
              expected.scheme_before)
        << "scheme only, backend ended before any hand-over";
    EXPECT_EQ(allow_navigation(target, over_http, std::nullopt, BackendLife::ended),
              expected.http_before)
        << "over http, backend ended before any hand-over";
  }
}

TEST(MainPageAddresses, AdmitsTheBackendTheStartPageAndContentMadeInPlaceOnly) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const url::Url target = parsed(row.target);
    const Reach& expected = row.reach;
    EXPECT_EQ(allows(main_page_addresses(scheme_only, std::nullopt), target),
              expected.scheme_before)
        << "scheme only, no backend origin";
    EXPECT_EQ(allows(main_page_addresses(scheme_only, backend), target), expected.scheme_after)
        << "scheme only, backend origin recorded";
    EXPECT_EQ(allows(main_page_addresses(over_http, std::nullopt), target), expected.http_before)
        << "over http, no backend origin";
    EXPECT_EQ(allows(main_page_addresses(over_http, backend), target), expected.http_after)
        << "over http, backend origin recorded";
  }
}

// A backend on port 80, whose origin has no port: per address, whether the
// window may navigate there after the hand-over and whether its page may
// request it, pages served under the scheme.
struct PortEightyRow {
  std::string_view target;
  bool navigation;
  bool reach;
};

constexpr std::string_view backend_on_port_eighty = "http://127.0.0.1";

constexpr PortEightyRow port_eighty_rows[] = {
    {"http://127.0.0.1:80/x", Y, Y},  {"http://127.0.0.1/x", Y, Y},
    {"http://127.0.0.1", Y, Y},       {"ws://127.0.0.1/live", N, Y},
    {"ws://127.0.0.1:80/live", N, Y}, {"http://127.0.0.1:8765/x", N, N},
    {"http://127.0.0.1:8765/", N, N}, {"http://127.0.0.1:443/x", N, N},
    {"https://127.0.0.1/x", N, N},    {"http://localhost/x", N, N},
};

TEST(AllowNavigation, BackendOnPortEightyMatchesWithAndWithoutThePort) {
  for (const auto& row : port_eighty_rows) {
    EXPECT_EQ(allow_navigation(parsed(row.target), scheme_only, backend_on_port_eighty),
              row.navigation)
        << row.target;
  }
}

TEST(MainPageAddresses, BackendOnPortEightyAllowsItsSocketsWithoutAPort) {
  const AllowedAddresses allowed = main_page_addresses(scheme_only, backend_on_port_eighty);
  for (const auto& row : port_eighty_rows) {
    EXPECT_EQ(allows(allowed, parsed(row.target)), row.reach) << row.target;
  }
}

TEST(LoopbackPorts, ThePortsOfTheOriginsOnThisMachinesAddressOnly) {
  struct Case {
    std::vector<std::string> origins;
    std::vector<std::uint16_t> ports;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      // The start page's own origin is answered by the program.
      {{"http://zirorez.localhost"}, {}},
      // The backend's page and its sockets: one port.
      {{"http://zirorez.localhost", "http://127.0.0.1:8765", "ws://127.0.0.1:8765"}, {8765}},
      {{"http://127.0.0.1", "ws://127.0.0.1"}, {80}},
      {{"https://127.0.0.1", "http://127.0.0.1:443"}, {443}},
      {{"http://127.0.0.1:8765", "http://127.0.0.1:9000"}, {8765, 9000}},
      {{"http://localhost:8765", "http://127.0.0.2:8765", "http://[::1]:8765"}, {}},
      {{"ftp://127.0.0.1:21", "null", "not a url"}, {}},
  };
  for (const Case& c : cases) {
    AllowedAddresses allowed;
    allowed.schemes = {"data", "blob"};
    allowed.origins = c.origins;
    EXPECT_EQ(loopback_ports(allowed), c.ports) << ::testing::PrintToString(c.origins);
  }
  EXPECT_EQ(loopback_ports(main_page_addresses(over_http, backend)),
            std::vector<std::uint16_t>{8765});
}

// What the page is given when it asks: what a browser gives without asking
// (pointer lock, full screen, several downloads, each through the Save
// dialog), and nothing that reaches the machine's devices, the user's
// clipboard, the desktop or storage beyond the process.
TEST(Grants, OnlyWhatABrowserGivesWithoutAsking) {
  const struct {
    Permission asked;
    bool granted;
  } answers[] = {
      {Permission::camera, false},
      {Permission::microphone, false},
      {Permission::notifications, false},
      {Permission::geolocation, false},
      {Permission::clipboard_read, false},
      {Permission::persistent_storage, false},
      {Permission::pointer_lock, true},
      {Permission::full_screen, true},
      {Permission::automatic_downloads, true},
      {Permission::other, false},
  };
  for (const auto& row : answers) {
    EXPECT_EQ(grants(row.asked), row.granted) << static_cast<int>(row.asked);
  }
}

}  // namespace
}  // namespace zirorez::page
