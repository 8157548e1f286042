// The navigation hook and the new-window handler. The navigation policy
// itself, with the addresses the page may request: tests/page/policy_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "bridge/bridge.h"
#include "fake_desktop.h"
#include "url/url.h"

namespace zirorez::bridge {
namespace {

url::Url parsed(std::string_view text) {
  auto target = url::parse(text);
  EXPECT_TRUE(target.has_value()) << "does not parse: " << text;
  return target.value_or(*url::parse("about:blank"));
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
