// setup_shell with this test's own command line: ctest runs this program
// with file arguments and names the launch files it expects in
// EXPECTED_LAUNCH_FILES ("|" between paths).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend_fixture.h"
#include "bridge/bridge.h"
#include "fake_desktop.h"
#include "shell/shell.h"
#include "status/status.h"
#include "status/testing.h"
#include "supervisor/testing.h"
#include "url/url.h"

namespace zirorez::shell {
namespace {

using Paths = std::vector<std::filesystem::path>;

std::optional<Paths> expected_launch_files() {
  const char* value = std::getenv("EXPECTED_LAUNCH_FILES");
  if (value == nullptr) return std::nullopt;
  Paths paths;
  std::string_view rest = value;
  while (!rest.empty()) {
    const auto bar = rest.find('|');
    paths.emplace_back(std::string(rest.substr(0, bar)));
    rest.remove_prefix(bar == std::string_view::npos ? rest.size() : bar + 1);
  }
  return paths;
}

class SetupShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The supervisor that setup starts ends at once with a failure that
    // shows it ran with this application.
    ::setenv("ZIROREZ_BACKEND", "   ", 1);
  }
  void SetUp() override {
    supervisor::testing::reset_process_state();
    status::testing::forget_failure();
    (void)bridge::take_pending_files();
  }
  void TearDown() override {
    // setup_shell's supervisor runs on a thread of its own, which may not
    // have reached the backend yet: the next case's must not meet it.
    EXPECT_TRUE(testing_support::end_supervisor_threads(std::move(app_)))
        << "a thread of the supervisor outlived its case";
    supervisor::testing::reset_process_state();
  }

  std::shared_ptr<fake::FakeApp> app_ = fake::make_app();
};

// The supervisor's failure, kept for the start page; it may come before or
// after the window exists.
std::optional<std::string> supervisor_failure() {
  (void)testing_support::wait_until([] { return status::testing::kept_failure().has_value(); });
  return status::testing::kept_failure();
}

TEST_F(SetupShell, QueuesTheLaunchFilesOfTheCommandLine) {
  const std::optional<Paths> expected = expected_launch_files();
  if (!expected) GTEST_SKIP() << "needs the command line that ctest gives";
  ASSERT_TRUE(setup_shell(app_).ok());
  EXPECT_EQ(bridge::take_pending_files(), *expected);
  ASSERT_NE(app_->window("main"), nullptr);
  EXPECT_TRUE(supervisor_failure().has_value());
}

TEST_F(SetupShell, OpensTheMainWindowOnTheStartPage) {
  ASSERT_TRUE(setup_shell(app_).ok());
  ASSERT_EQ(app_->windows().size(), 1U);
  const auto window = app_->window("main");
  ASSERT_NE(window, nullptr);
  const desktop::WindowOptions& options = window->options();
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.title, "zirorez");
  EXPECT_EQ(options.inner_size.width, 1280);
  EXPECT_EQ(options.inner_size.height, 860);
  EXPECT_EQ(options.min_inner_size.width, 900);
  EXPECT_EQ(options.min_inner_size.height, 600);
  ASSERT_TRUE(std::holds_alternative<desktop::AppPage>(options.content));
  EXPECT_EQ(std::get<desktop::AppPage>(options.content).path, "index.html");
  EXPECT_EQ(options.browser_arguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,msEdgeTranslate,"
            "msEdgeSpellcheck,AutofillServerCommunication --disable-background-networking "
            "--disable-component-update --disable-sync --no-pings --disable-domain-reliability");
  EXPECT_EQ(options.browser_arguments.size(), 237U);
  EXPECT_TRUE(options.private_mode);
  // Only the start page's own until a backend origin is recorded.
  EXPECT_EQ(options.allowed_addresses,
            page::main_page_addresses(app_->asset_serving(), std::nullopt));
  EXPECT_TRUE(options.on_navigation && options.on_page_load && options.on_download &&
              options.on_new_window);

  // The supervisor ran with this application: its failure is shown when
  // the start page has loaded (and at once too, had it come after the
  // window was made).
  EXPECT_EQ(supervisor_failure(), "ZIROREZ_BACKEND is empty");
  const std::string shown = status::failure_script("ZIROREZ_BACKEND is empty");
  window->fire_page_load(*url::parse("zirorez://localhost/index.html"),
                         desktop::LoadEvent::finished);
  const std::vector<std::string> scripts = window->scripts();
  ASSERT_FALSE(scripts.empty());
  EXPECT_LE(scripts.size(), 2U);
  for (const std::string& script : scripts) EXPECT_EQ(script, shown);
}

// The hooks are the shell's policies: every new window is refused, a
// navigation off the start page and the backend is refused, the start page
// is admitted, and a download asks the Save dialog.
TEST_F(SetupShell, InstallsTheWindowHooks) {
  ASSERT_TRUE(setup_shell(app_).ok());
  const auto window = app_->window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->fire_new_window(*url::parse("https://example.com/")),
            desktop::NewWindowResponse::deny);
  EXPECT_FALSE(window->fire_navigation(*url::parse("https://example.com/")));
  EXPECT_TRUE(window->fire_navigation(*url::parse("zirorez://localhost/index.html")));

  fake::reset_save_dialog();
  fake::queue_save_answer(std::nullopt);
  desktop::DownloadEvent download =
      desktop::DownloadRequested{"http://127.0.0.1:1/export.csv", "/tmp/export.csv"};
  EXPECT_FALSE(window->fire_download(download));
  ASSERT_EQ(fake::save_dialog_requests().size(), 1U);
  EXPECT_EQ(fake::save_dialog_requests()[0].suggested_name, "export.csv");
}

// A window that cannot be created fails setup (start_order_test.cpp: the
// backend started meanwhile is stopped).
TEST_F(SetupShell, WindowCreationFailureIsReturned) {
  app_->fail_window_creation("no display");
  const Result<void> result = setup_shell(app_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "no display");
  EXPECT_TRUE(app_->windows().empty());
}

}  // namespace
}  // namespace zirorez::shell
