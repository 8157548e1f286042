// The addresses the main window's page may request, before and after the backend origin
// is recorded, for both forms in which a platform serves its pages.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "page/page.h"
#include "url/url.h"

namespace zirorez::page {
namespace {

constexpr std::string_view backend = "http://127.0.0.1:8765";

const AssetServing scheme_only{"zirorez", std::nullopt};
const AssetServing over_http{"zirorez", "http://zirorez.localhost"};

// One request's address and whether the page may request it in each of the
// four settings: pages under the scheme or over http, before and after the
// backend origin is recorded.
struct Row {
  std::string_view target;
  bool scheme_before;
  bool scheme_after;
  bool http_before;
  bool http_after;
};

constexpr bool Y = true;
constexpr bool N = false;

constexpr Row rows[] = {
    // The backend's server: its pages, resources and sockets.
    {"http://127.0.0.1:8765/data.json?x=1", N, Y, N, Y},
    {"http://user@127.0.0.1:8765/", N, Y, N, Y},
    {"ws://127.0.0.1:8765/live", N, Y, N, Y},
    // The same server in secure form, other ports, hosts and names.
    {"https://127.0.0.1:8765/", N, N, N, N},
    {"wss://127.0.0.1:8765/live", N, N, N, N},
    {"http://127.0.0.1:8766/", N, N, N, N},
    {"ws://127.0.0.1:8766/", N, N, N, N},
    {"http://127.0.0.1/", N, N, N, N},
    {"http://localhost:8765/", N, N, N, N},
    {"http://[::1]:8765/", N, N, N, N},
    {"https://statements.example/upload", N, N, N, N},
    {"ftp://127.0.0.1:8765/", N, N, N, N},
    {"file:///etc/passwd", N, N, N, N},
    // Content made in place.
    {"data:image/png;base64,AAAA", Y, Y, Y, Y},
    {"blob:http://127.0.0.1:8765/6f1e", Y, Y, Y, Y},
    {"blob:https://elsewhere.example/6f1e", Y, Y, Y, Y},
    {"about:blank", Y, Y, Y, Y},
    // The start page's own resources: its scheme, and its http origin where
    // it is served so.
    {"zirorez://localhost/style.css", Y, Y, Y, Y},
    {"http://zirorez.localhost/style.css", N, N, Y, Y},
    {"http://zirorez.localhost:8080/style.css", N, N, N, N},
    {"https://zirorez.localhost/style.css", N, N, N, N},
};

TEST(MainPageAddresses, AdmitsTheBackendTheStartPageAndContentMadeInPlaceOnly) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const std::optional<url::Url> target = url::parse(row.target);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(allows(main_page_addresses(scheme_only, std::nullopt), *target), row.scheme_before);
    EXPECT_EQ(allows(main_page_addresses(scheme_only, backend), *target), row.scheme_after);
    EXPECT_EQ(allows(main_page_addresses(over_http, std::nullopt), *target), row.http_before);
    EXPECT_EQ(allows(main_page_addresses(over_http, backend), *target), row.http_after);
  }
}

TEST(MainPageAddresses, BackendOnPortEightyAllowsItsSocketsWithoutAPort) {
  const AllowedAddresses allowed = main_page_addresses(scheme_only, "http://127.0.0.1");
  for (std::string_view target : {"http://127.0.0.1/x", "http://127.0.0.1:80/x",
                                  "ws://127.0.0.1/live", "ws://127.0.0.1:80/live"}) {
    EXPECT_TRUE(allows(allowed, *url::parse(target))) << target;
  }
  EXPECT_FALSE(allows(allowed, *url::parse("http://127.0.0.1:8765/")));
}

}  // namespace
}  // namespace zirorez::page
