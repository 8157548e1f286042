#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "status/status.h"
#include "status/testing.h"
#include "url/url.h"

namespace zirorez::status {
namespace {

url::Url parsed(std::string_view text) {
  std::optional<url::Url> u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(*url::parse("about:blank"));
}

class ShowFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::forget_failure();
    fake::reset_asset_serving();
    app_ = fake::make_app();
  }
  void TearDown() override {
    testing::forget_failure();
    fake::reset_asset_serving();
  }
  std::shared_ptr<fake::FakeWindow> open(std::string label) {
    desktop::WindowOptions options;
    options.label = std::move(label);
    options.on_page_load = replay_failure;
    EXPECT_TRUE(app_->create_window(std::move(options)).ok());
    return app_->windows().back();
  }

  std::shared_ptr<fake::FakeApp> app_;
};

TEST_F(ShowFailure, EvaluatesTheFailureScriptInTheMainWindow) {
  auto other = open("other");
  auto main = open("main");
  show_failure(app_, "port 8765 is in use");
  EXPECT_EQ(main->scripts(), std::vector<std::string>{failure_script("port 8765 is in use")});
  EXPECT_TRUE(other->scripts().empty());
}

TEST_F(ShowFailure, WithoutMainWindowNothingHappensNowOrLater) {
  show_failure(app_, "before the window");
  auto main = open("main");
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_TRUE(main->scripts().empty());
}

TEST_F(ShowFailure, AfterTheMainWindowClosedNothingIsDelivered) {
  auto main = open("main");
  main->close();
  show_failure(app_, "too late");
  EXPECT_TRUE(main->scripts().empty());
}

// A failure that comes while the start page is still loading is shown again
// once it has loaded; only the latest text, only on the start page, only
// when the load has finished.
TEST_F(ShowFailure, ReplayedWhenTheStartPageFinishesLoading) {
  auto main = open("main");
  show_failure(app_, "first");
  show_failure(app_, "second");
  const std::vector<std::string> two_failures = {failure_script("first"),
                                                 failure_script("second")};
  ASSERT_EQ(main->scripts(), two_failures);

  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::started);
  main->fire_page_load(parsed("http://127.0.0.1:8765/"), desktop::LoadEvent::finished);
  main->fire_page_load(parsed("http://zirorez.localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_EQ(main->scripts(), two_failures);

  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  auto expected = two_failures;
  expected.push_back(failure_script("second"));
  EXPECT_EQ(main->scripts(), expected);
}

// Where the platform serves its pages over http, the start page is that
// origin's page.
TEST_F(ShowFailure, ReplayedOnTheHttpOriginOfBuiltInPages) {
  fake::set_asset_serving({"zirorez", "http://zirorez.localhost"});
  auto main = open("main");
  show_failure(app_, "reason");
  main->fire_page_load(parsed("http://zirorez.localhost/"), desktop::LoadEvent::finished);
  main->fire_page_load(parsed("http://zirorez.localhost.evil/"), desktop::LoadEvent::finished);
  main->fire_page_load(parsed("https://zirorez.localhost/"), desktop::LoadEvent::finished);
  EXPECT_EQ(main->scripts(),
            (std::vector<std::string>{failure_script("reason"), failure_script("reason")}));
}

TEST_F(ShowFailure, NothingToReplayWithoutAFailure) {
  auto main = open("main");
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_TRUE(main->scripts().empty());
}

}  // namespace
}  // namespace zirorez::status
