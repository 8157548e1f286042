// The page bridge before and after the backend origin is recorded and the
// window handed over to it. Both are written once per process, so the tests
// that need them absent sit here, and the one test that records them comes
// last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/readers.h"
#include "fake_desktop.h"
#include "status/backend.h"
#include "status/status.h"
#include "url/url.h"

namespace zirorez::bridge {
namespace {

using ::testing::EndsWith;

namespace fs = std::filesystem;
using desktop::LoadEvent;

constexpr std::string_view backend = "http://127.0.0.1:8765";

url::Url parsed(std::string_view text) {
  auto target = url::parse(text);
  EXPECT_TRUE(target.has_value()) << "does not parse: " << text;
  return target.value_or(*url::parse("about:blank"));
}

class OriginPhases : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = fs::temp_directory_path() /
            ("zirorez-origin-phases-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".csv");
    std::ofstream(file_) << "date,amount\n";
    (void)take_pending_files();
    queue_pending_files({file_});
    desktop::WindowOptions options;
    options.label = std::string(status::main_label);
    options.on_navigation = navigation_hook({"zirorez", "http://zirorez.localhost"});
    options.on_page_load = [this](desktop::Window& /*window*/, const url::Url& page,
                                  desktop::LoadEvent event) {
      hand_off_launch_files(app_, page, event);
    };
    app_ = fake::make_app();
    ASSERT_TRUE(app_->create_window(std::move(options)).ok());
    window_ = app_->window(status::main_label);
  }

  void TearDown() override {
    (void)take_pending_files();
    fs::remove(file_);
  }

  void load(std::string_view page, LoadEvent event = LoadEvent::finished) {
    window_->fire_page_load(parsed(page), event);
    // The hand-off reads its files on a thread of its own.
    readers::wait_until_idle();
  }

  fs::path file_;
  std::shared_ptr<fake::FakeApp> app_;
  std::shared_ptr<fake::FakeWindow> window_;
};

TEST_F(OriginPhases, BeforeTheOriginOnlyTheStartPageAndInPlaceContentAreAdmitted) {
  ASSERT_FALSE(status::backend_origin().has_value());
  EXPECT_FALSE(window_->fire_navigation(parsed("http://127.0.0.1:8765/")));
  EXPECT_FALSE(window_->fire_navigation(parsed("http://127.0.0.1:8765/reports?id=3#top")));
  EXPECT_TRUE(window_->fire_navigation(parsed("http://zirorez.localhost/index.html")));
  EXPECT_TRUE(window_->fire_navigation(parsed("zirorez://localhost/index.html")));
  EXPECT_TRUE(window_->fire_navigation(parsed("about:blank")));
  EXPECT_TRUE(window_->fire_navigation(parsed("blob:http://127.0.0.1:8765/6f1e")));
}

TEST_F(OriginPhases, BeforeTheOriginPageLoadsLeaveTheFilesWaiting) {
  ASSERT_FALSE(status::backend_origin().has_value());
  load("http://zirorez.localhost/index.html");
  load("http://127.0.0.1:8765/");
  load("http://127.0.0.1:8765/", LoadEvent::started);
  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_EQ(take_pending_files(), std::vector<fs::path>{file_});
}

// Last: it records the origin for the rest of the process.
TEST_F(OriginPhases, OnceRecordedTheBackendIsAdmittedAndItsFirstLoadTakesTheFiles) {
  ASSERT_FALSE(status::backend_origin().has_value());
  load("http://127.0.0.1:8765/");
  EXPECT_TRUE(window_->scripts().empty());

  ASSERT_TRUE(status::record_backend_origin(std::string(backend)));
  // The ready line may come while the window is being made: the window's
  // own first load of the start page, decided later, is still admitted,
  // until the window starts the hand-over's navigation to the backend.
  EXPECT_TRUE(window_->fire_navigation(parsed("http://zirorez.localhost/index.html")));
  EXPECT_TRUE(window_->fire_navigation(parsed("zirorez://localhost/index.html")));
  EXPECT_FALSE(status::handed_over());
  EXPECT_TRUE(window_->fire_navigation(parsed("http://127.0.0.1:8765/")));
  EXPECT_TRUE(status::handed_over());
  // No way leads back to the start page once the backend's page is shown.
  EXPECT_FALSE(window_->fire_navigation(parsed("http://zirorez.localhost/index.html")));
  EXPECT_FALSE(window_->fire_navigation(parsed("zirorez://localhost/index.html")));
  EXPECT_FALSE(window_->fire_navigation(parsed("http://127.0.0.1:8766/")));
  // A later ready line with another port changes nothing.
  EXPECT_FALSE(status::record_backend_origin("http://127.0.0.1:8766"));
  EXPECT_FALSE(window_->fire_navigation(parsed("http://127.0.0.1:8766/")));

  load("http://zirorez.localhost/index.html");
  load("http://127.0.0.1:8765/", LoadEvent::started);
  EXPECT_TRUE(window_->scripts().empty());
  load("http://127.0.0.1:8765/");
  const auto scripts = window_->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_THAT(scripts[0], EndsWith("r.a(\"ZGF0ZSxhbW91bnQK\");r.f(\"" + file_.filename().string() +
                                   "\",\"text/csv\");r.g();return true;})()"));
  load("http://127.0.0.1:8765/");
  EXPECT_EQ(window_->scripts().size(), 1u);
}

}  // namespace
}  // namespace zirorez::bridge
