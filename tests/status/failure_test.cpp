#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "status/backend.h"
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
    testing::forget_backend_origin();
    testing::forget_backend_ended();
    app_ = fake::make_app();
  }
  void TearDown() override {
    testing::forget_failure();
    testing::forget_backend_origin();
    testing::forget_backend_ended();
    testing::forget_page_given_up();
  }
  std::shared_ptr<fake::FakeWindow> open(std::string label) {
    desktop::WindowOptions options;
    options.label = std::move(label);
    options.on_page_load = [app = app_.get()](desktop::Window& window, const url::Url& page,
                                              desktop::LoadEvent event) {
      show_start_page_status(window, page, event, app->asset_serving());
    };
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

// The backend starts while the main window is being made: a failure that
// comes before the window exists is kept, and shown once its start page
// has loaded.
TEST_F(ShowFailure, BeforeTheMainWindowShownWhenItsStartPageLoads) {
  show_failure(app_, "before the window");
  auto main = open("main");
  EXPECT_TRUE(main->scripts().empty());
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_EQ(main->scripts(), std::vector<std::string>{failure_script("before the window")});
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
  const std::vector<std::string> two_failures = {failure_script("first"), failure_script("second")};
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
  app_->set_asset_serving({"zirorez", "http://zirorez.localhost"});
  auto main = open("main");
  show_failure(app_, "reason");
  main->fire_page_load(parsed("http://zirorez.localhost/"), desktop::LoadEvent::finished);
  main->fire_page_load(parsed("http://zirorez.localhost.evil/"), desktop::LoadEvent::finished);
  main->fire_page_load(parsed("https://zirorez.localhost/"), desktop::LoadEvent::finished);
  EXPECT_EQ(main->scripts(),
            (std::vector<std::string>{failure_script("reason"), failure_script("reason")}));
}

// Once the window has been handed over to the backend, going back to the
// start page (history.back()) shows no failure from before.
TEST_F(ShowFailure, NotReplayedAfterTheHandOver) {
  auto main = open("main");
  show_failure(app_, "port 8765 is in use");
  ASSERT_TRUE(record_backend_origin("http://127.0.0.1:8765"));
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_EQ(main->scripts(), std::vector<std::string>{failure_script("port 8765 is in use")});
}

// Once the backend has ended after the hand-over, the start page says so
// when it has loaded, in our own words, and nothing else shows it.
TEST_F(ShowFailure, AfterTheBackendHasEndedTheStartPageSaysSo) {
  auto main = open("main");
  ASSERT_TRUE(record_backend_origin("http://127.0.0.1:8765"));
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_TRUE(main->scripts().empty());
  EXPECT_FALSE(backend_ended());
  record_backend_ended();
  EXPECT_TRUE(backend_ended());
  main->fire_page_load(parsed("http://127.0.0.1:8765/"), desktop::LoadEvent::finished);
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::started);
  main->fire_page_load(parsed("zirorez://other/index.html"), desktop::LoadEvent::finished);
  EXPECT_TRUE(main->scripts().empty());
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_EQ(main->scripts(), std::vector<std::string>{ended_script()});
  EXPECT_EQ(ended_script(),
            "document.getElementById('state').textContent='zirorez has stopped.';"
            "document.getElementById('bar').style.display='none';"
            "document.getElementById('why').textContent="
            "\"The analysis engine has stopped. Start zirorez again to go on.\";");
}

// A backend that ends before the hand-over leaves the reason the handshake
// gave.
TEST_F(ShowFailure, BackendEndedBeforeTheHandOverKeepsTheReason) {
  auto main = open("main");
  show_failure(app_, "The backend stopped while starting.");
  record_backend_ended();
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_EQ(main->scripts(),
            std::vector<std::string>(2, failure_script("The backend stopped while starting.")));
}

// A page given up sends the window to the start page, under the start
// page's own reach, which says why under its heading; the next run forgets
// it all and the start page reads as at start.
TEST_F(ShowFailure, AGivenUpPageIsSaidOnTheStartPageUntilANewRun) {
  struct Case {
    PageLoss loss;
    std::string script;
  };
  const Case cases[] = {
      {PageLoss::not_loaded, failure_script("The backend's page could not be loaded.")},
      {PageLoss::crashed,
       stopped_script("The page stopped working twice in a short time. Start zirorez again to go "
                      "on.")},
      {PageLoss::out_of_memory,
       stopped_script("The page ran out of memory twice in a short time. Start zirorez again to "
                      "go on.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(page_loss_text(c.loss));
    auto main = open("main");
    ASSERT_TRUE(record_backend_origin("http://127.0.0.1:8765"));
    const std::uint64_t run = backend_run();
    give_up_backend_page(app_, c.loss);
    EXPECT_TRUE(page_given_up());
    EXPECT_TRUE(start_failed());
    ASSERT_EQ(main->navigations().size(), 1u);
    EXPECT_EQ(main->navigations()[0].href(), "zirorez://localhost/index.html");
    // The old origin is out of the page's reach before the window goes.
    ASSERT_EQ(main->allowed_addresses_changes().size(), 1u);
    EXPECT_EQ(main->allowed_addresses_changes()[0].allowed,
              page::main_page_addresses(app_->asset_serving(), std::nullopt));
    EXPECT_EQ(main->allowed_addresses_changes()[0].after_navigations, 0u);
    main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
    EXPECT_EQ(main->scripts(), std::vector<std::string>{c.script});

    EXPECT_EQ(begin_backend_run(), run + 1);
    EXPECT_EQ(backend_run(), run + 1);
    EXPECT_FALSE(page_given_up());
    EXPECT_FALSE(start_failed());
    EXPECT_FALSE(backend_origin().has_value());
    main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
    EXPECT_EQ(main->scripts().size(), 1u);
    main->close();
  }
}

// The start page is what the navigation policy admits as the start page:
// on the application's own scheme, only the host "localhost" as written.
TEST_F(ShowFailure, NotReplayedOnOtherHostsOfTheOwnScheme) {
  auto main = open("main");
  show_failure(app_, "reason");
  for (const char* page : {"zirorez://other/index.html", "zirorez://LOCALHOST/index.html",
                           "zirorez:index.html", "zirorez:///index.html"}) {
    main->fire_page_load(parsed(page), desktop::LoadEvent::finished);
  }
  EXPECT_EQ(main->scripts(), std::vector<std::string>{failure_script("reason")});
}

TEST_F(ShowFailure, NothingToReplayWithoutAFailure) {
  auto main = open("main");
  main->fire_page_load(parsed("zirorez://localhost/index.html"), desktop::LoadEvent::finished);
  EXPECT_TRUE(main->scripts().empty());
}

// One page and whether it is the start page where the platform serves its
// pages under the scheme only, and where it also serves them over http.
struct StartPageRow {
  std::string_view page;
  bool scheme_only;
  bool over_http;
};

constexpr StartPageRow start_page_rows[] = {
    {"zirorez://localhost/index.html", true, true},
    {"zirorez://localhost/", true, true},
    {"zirorez://localhost/other.html?x#y", true, true},
    {"zirorez://other/index.html", false, false},
    {"zirorez://LOCALHOST/index.html", false, false},
    {"zirorez:///index.html", false, false},
    {"zirorez:index.html", false, false},
    {"http://zirorez.localhost/index.html", false, true},
    {"http://zirorez.localhost:80/", false, true},
    {"HTTP://ZIROREZ.LOCALHOST/", false, true},
    {"https://zirorez.localhost/", false, false},
    {"http://zirorez.localhost:8080/", false, false},
    {"http://zirorez.localhost.evil/", false, false},
    {"http://127.0.0.1:8765/", false, false},
    {"about:blank", false, false},
};

TEST(StartPage, OnlyTheOwnSchemesLocalhostOrTheHttpOrigin) {
  const page::AssetServing scheme_only{"zirorez", std::nullopt};
  const page::AssetServing over_http{"zirorez", "http://zirorez.localhost"};
  for (const StartPageRow& row : start_page_rows) {
    EXPECT_EQ(page::is_start_page(parsed(row.page), scheme_only), row.scheme_only) << row.page;
    EXPECT_EQ(page::is_start_page(parsed(row.page), over_http), row.over_http) << row.page;
  }
}

// The replay follows the same answer, page by page.
TEST_F(ShowFailure, ReplayedExactlyOnTheStartPage) {
  app_->set_asset_serving({"zirorez", "http://zirorez.localhost"});
  auto main = open("main");
  show_failure(app_, "reason");
  for (const StartPageRow& row : start_page_rows) {
    const std::size_t before = main->scripts().size();
    main->fire_page_load(parsed(row.page), desktop::LoadEvent::finished);
    EXPECT_EQ(main->scripts().size(), before + (row.over_http ? 1U : 0U)) << row.page;
  }
}

}  // namespace
}  // namespace zirorez::status
