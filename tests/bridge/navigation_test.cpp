// The navigation policy and the new-window handler.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "fake_desktop.h"
#include "url/url.h"

namespace zirorez::bridge {
namespace {

constexpr std::string_view backend = "http://127.0.0.1:8765";

// The two forms in which a platform serves its built-in pages.
const page::AssetServing scheme_only{"zirorez", std::nullopt};
const page::AssetServing over_http{"zirorez", "http://zirorez.localhost"};

url::Url parsed(std::string_view text) {
  auto target = url::parse(text);
  EXPECT_TRUE(target.has_value()) << "does not parse: " << text;
  return target.value_or(*url::parse("about:blank"));
}

// One target and the answer in each of the six settings: pages served
// under the scheme or over http; before the backend origin
// http://127.0.0.1:8765 is recorded, once it is recorded but the window
// not yet handed over to it (the ready line came while the window was
// being made), and after the hand-over.
struct Row {
  std::string_view target;
  bool scheme_before;
  bool scheme_ready;
  bool scheme_after;
  bool http_before;
  bool http_ready;
  bool http_after;
};

constexpr bool Y = true;
constexpr bool N = false;

constexpr Row rows[] = {
    // The backend's origin: admitted once recorded, whatever the path,
    // query, fragment, user information or case of the scheme.
    {"http://127.0.0.1:8765/", N, Y, Y, N, Y, Y},
    {"http://127.0.0.1:8765/reports?id=3#top", N, Y, Y, N, Y, Y},
    {"HTTP://127.0.0.1:8765/x", N, Y, Y, N, Y, Y},
    {"Http://127.0.0.1:8765", N, Y, Y, N, Y, Y},
    {"http://user:secret@127.0.0.1:8765/", N, Y, Y, N, Y, Y},
    {"http://user@127.0.0.1:8765/", N, Y, Y, N, Y, Y},
    {"http://127.0.0.1:08765/", N, Y, Y, N, Y, Y},
    {"http://0x7f.0.0.1:8765/", N, Y, Y, N, Y, Y},
    // Other origins over http.
    {"http://127.0.0.1:8766/", N, N, N, N, N, N},
    {"http://localhost:8765/", N, N, N, N, N, N},
    {"http://127.0.0.1/", N, N, N, N, N, N},
    {"http://127.0.0.1:80/", N, N, N, N, N, N},
    {"http://[::1]:8765/", N, N, N, N, N, N},
    {"http://127.0.0.2:8765/", N, N, N, N, N, N},
    // Other schemes on the backend's host and port, and elsewhere.
    {"https://127.0.0.1:8765/", N, N, N, N, N, N},
    {"ws://127.0.0.1:8765/", N, N, N, N, N, N},
    {"ftp://127.0.0.1:8765/", N, N, N, N, N, N},
    {"file:///etc/passwd", N, N, N, N, N, N},
    {"file://127.0.0.1/C:/statement.pdf", N, N, N, N, N, N},
    {"mailto:help@zirorez.example", N, N, N, N, N, N},
    {"javascript:alert(1)", N, N, N, N, N, N},
    {"https://zirorez.example/", N, N, N, N, N, N},
    // Content that pages create in place.
    {"blob:http://127.0.0.1:8765/6f1e0c2a-1b1c-4f0e-9d55-3c2f2a0e4b11", Y, Y, Y, Y, Y, Y},
    {"blob:https://elsewhere.example/6f1e0c2a", Y, Y, Y, Y, Y, Y},
    {"blob:null/6f1e0c2a", Y, Y, Y, Y, Y, Y},
    {"data:text/html,<p>statement</p>", Y, Y, Y, Y, Y, Y},
    {"data:,", Y, Y, Y, Y, Y, Y},
    {"about:blank", Y, Y, Y, Y, Y, Y},
    {"about:srcdoc", Y, Y, Y, Y, Y, Y},
    {"ABOUT:blank", Y, Y, Y, Y, Y, Y},
    // The built-in pages under their own scheme: host exactly "localhost",
    // any port and path; only until the window has been handed over to the
    // backend.
    {"zirorez://localhost/index.html", Y, Y, N, Y, Y, N},
    {"zirorez://localhost:1430/any/path?q=1#f", Y, Y, N, Y, Y, N},
    {"zirorez://localhost", Y, Y, N, Y, Y, N},
    {"ZIROREZ://localhost/index.html", Y, Y, N, Y, Y, N},
    {"zirorez://LOCALHOST/index.html", N, N, N, N, N, N},
    {"zirorez://Localhost/index.html", N, N, N, N, N, N},
    {"zirorez://127.0.0.1/index.html", N, N, N, N, N, N},
    {"zirorez://zirorez.localhost/index.html", N, N, N, N, N, N},
    {"zirorez://localhost.evil/index.html", N, N, N, N, N, N},
    {"zirorez:///index.html", N, N, N, N, N, N},
    {"zirorez:/index.html", N, N, N, N, N, N},
    {"zirorez:index.html", N, N, N, N, N, N},
    // The built-in pages over http, where the platform serves them so; only
    // until the window has been handed over to the backend.
    {"http://zirorez.localhost/index.html", N, N, N, Y, Y, N},
    {"http://ZIROREZ.localhost/index.html", N, N, N, Y, Y, N},
    {"http://zirorez.localhost:80/index.html", N, N, N, Y, Y, N},
    {"http://zirorez.localhost:8080/index.html", N, N, N, N, N, N},
    {"https://zirorez.localhost/index.html", N, N, N, N, N, N},
    {"http://other.localhost/index.html", N, N, N, N, N, N},
};

TEST(AllowNavigation, FollowsTheRulesInEverySetting) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    const url::Url target = parsed(row.target);
    EXPECT_EQ(page::allow_navigation(target, scheme_only, std::nullopt), row.scheme_before)
        << "scheme only, no backend origin";
    EXPECT_EQ(page::allow_navigation(target, scheme_only, backend, page::BackendLife::running,
                                     page::HandOver::pending),
              row.scheme_ready)
        << "scheme only, backend origin recorded, not handed over";
    EXPECT_EQ(page::allow_navigation(target, scheme_only, backend), row.scheme_after)
        << "scheme only, handed over";
    EXPECT_EQ(page::allow_navigation(target, over_http, std::nullopt), row.http_before)
        << "over http, no backend origin";
    EXPECT_EQ(page::allow_navigation(target, over_http, backend, page::BackendLife::running,
                                     page::HandOver::pending),
              row.http_ready)
        << "over http, backend origin recorded, not handed over";
    EXPECT_EQ(page::allow_navigation(target, over_http, backend), row.http_after)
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
    EXPECT_EQ(page::allow_navigation(target, scheme_only, backend, page::BackendLife::ended),
              row.scheme_before || row.scheme_after)
        << "scheme only, backend ended";
    EXPECT_EQ(page::allow_navigation(target, over_http, backend, page::BackendLife::ended),
              row.http_before || row.http_after)
        << "over http, backend ended";
    EXPECT_EQ(page::allow_navigation(target, scheme_only, backend, page::BackendLife::ended,
                                     page::HandOver::pending),
              row.scheme_ready)
        << "scheme only, backend ended after its ready line, before the hand-over";
    EXPECT_EQ(page::allow_navigation(target, over_http, backend, page::BackendLife::ended,
                                     page::HandOver::pending),
              row.http_ready)
        << "over http, backend ended after its ready line, before the hand-over";
    EXPECT_EQ(page::allow_navigation(target, scheme_only, std::nullopt, page::BackendLife::ended),
              row.scheme_before)
        << "scheme only, backend ended before any hand-over";
    EXPECT_EQ(page::allow_navigation(target, over_http, std::nullopt, page::BackendLife::ended),
              row.http_before)
        << "over http, backend ended before any hand-over";
  }
}

TEST(AllowNavigation, BackendOnPortEightyMatchesWithAndWithoutThePort) {
  struct PortRow {
    std::string_view target;
    bool admitted;
  };
  constexpr PortRow port_rows[] = {
      {"http://127.0.0.1:80/x", Y},   {"http://127.0.0.1/x", Y},     {"http://127.0.0.1", Y},
      {"http://127.0.0.1:8765/x", N}, {"http://127.0.0.1:443/x", N}, {"https://127.0.0.1/x", N},
      {"http://localhost/x", N},
  };
  for (const auto& row : port_rows) {
    EXPECT_EQ(page::allow_navigation(parsed(row.target), scheme_only, "http://127.0.0.1"),
              row.admitted)
        << row.target;
  }
}

// The hook itself uses the platform's serving form it was made with (and
// the recorded backend origin: origin_phases_test.cpp).
TEST(NavigationHook, UsesThePlatformsSchemeForTheStartPage) {
  const desktop::NavigationHook zirorez = navigation_hook({"zirorez", std::nullopt});
  EXPECT_TRUE(zirorez(parsed("zirorez://localhost/index.html")));
  EXPECT_FALSE(zirorez(parsed("http://zirorez.localhost/index.html")));
  const desktop::NavigationHook other = navigation_hook({"other", std::nullopt});
  EXPECT_FALSE(other(parsed("zirorez://localhost/index.html")));
  EXPECT_TRUE(other(parsed("other://localhost/index.html")));
}

TEST(RefuseNewWindow, DeniesEveryRequest) {
  const desktop::NewWindowFeatures sized{800, 600, 10, 20};
  for (std::string_view target :
       {"http://127.0.0.1:8765/reports", "about:blank", "https://zirorez.example/",
        "blob:http://127.0.0.1:8765/6f1e", "zirorez://localhost/index.html"}) {
    EXPECT_EQ(refuse_new_window(parsed(target), {}), desktop::NewWindowResponse::deny) << target;
    EXPECT_EQ(refuse_new_window(parsed(target), sized), desktop::NewWindowResponse::deny) << target;
  }
}

}  // namespace
}  // namespace zirorez::bridge
