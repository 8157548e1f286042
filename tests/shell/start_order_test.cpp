// The order of start-up: setup_shell starts the backend before it makes the
// main window, and what the backend says while the window is being made is
// shown once the window exists. Each case's application takes, to make its
// window, until the supervisor has acted on the backend's first words; a
// setup that made the window first would wait there for ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend_fixture.h"
#include "bridge/bridge.h"
#include "fake_desktop.h"
#include "shell/shell.h"
#include "status/backend.h"
#include "status/status.h"
#include "status/testing.h"
#include "supervisor/supervisor.h"
#include "supervisor/testing.h"
#include "url/url.h"

namespace zirorez::shell {
namespace {

using testing_support::ScopedVariable;
using testing_support::TempDir;
using Texts = std::vector<std::string>;

// What the window's making waits for: the supervisor's word on the
// backend, as the start page keeps it; the backend's page held for the
// window (the last of the case's navigations: with two ready lines, the
// origin is recorded at the first, and the window must not be made before
// the second has been acted on); or the backend's end acted on (its exit
// may be seen before its ready line is read, and both must have been).
enum class Arrived { failure, page_held, backend_end };

struct BeforeWindowCase {
  std::string name;
  // The backend: a shell script with this body, or, when it is empty, the
  // command in `command`.
  std::string script;
  std::string command;
  Arrived arrives;
  // What the window is asked to load, and the failure texts that its start
  // page shows once it has loaded.
  Texts navigations;
  Texts shown;
  bool says_ended = false;
};

void PrintTo(const BeforeWindowCase& c, std::ostream* os) { *os << c.name; }

bool has_arrived(const BeforeWindowCase& c) {
  switch (c.arrives) {
    case Arrived::failure:
      return status::testing::kept_failure().has_value();
    case Arrived::page_held: {
      const std::optional<url::Url> held = supervisor::testing::held_backend_page();
      return held && !c.navigations.empty() && held->href() == c.navigations.back();
    }
    case Arrived::backend_end:
      return supervisor::testing::backend_end_told();
  }
  return false;
}

const std::vector<BeforeWindowCase>& before_window_cases() {
  static const std::vector<BeforeWindowCase> all = {
      {"ready_line",
       "printf 'ZIROREZ_READY http://127.0.0.1:8765\\n'\nexec sleep 600",
       "",
       Arrived::page_held,
       {"http://127.0.0.1:8765/"},
       {}},
      {"two_ready_lines_the_latest_is_loaded",
       "printf 'ZIROREZ_READY http://127.0.0.1:8765\\nZIROREZ_READY http://127.0.0.1:8765/b\\n'\n"
       "exec >&-\nexec sleep 600",
       "",
       Arrived::page_held,
       {"http://127.0.0.1:8765/b"},
       {}},
      {"failure_line",
       "printf 'ZIROREZ_FAILED port 8765 is in use\\n'\nexec sleep 600",
       "",
       Arrived::failure,
       {},
       {"port 8765 is in use"}},
      {"refused_address",
       "printf 'ZIROREZ_READY http://localhost:8765\\n'\nexec sleep 600",
       "",
       Arrived::failure,
       {},
       {std::string(testing_support::not_loopback)}},
      {"not_an_address",
       "printf 'ZIROREZ_READY 127.0.0.1:8765\\n'\nexec sleep 600",
       "",
       Arrived::failure,
       {},
       {std::string(testing_support::not_one)}},
      {"output_ends",
       "printf 'loading\\n'\nexec >&-\nexec sleep 600",
       "",
       Arrived::failure,
       {},
       {std::string(testing_support::stopped)}},
      {"launch_fails",
       "",
       "zirorez-test-no-such-program-anywhere",
       Arrived::failure,
       {},
       {"The backend did not start: program not found"}},
      {"nothing_to_launch", "", "   ", Arrived::failure, {}, {"ZIROREZ_BACKEND is empty"}},
      // Its page would be dead: the window stays on the start page, which
      // says that the backend has stopped.
      {"ready_then_the_backend_ends",
       "printf 'ZIROREZ_READY http://127.0.0.1:8765\\n'",
       "",
       Arrived::backend_end,
       {},
       {},
       true},
  };
  return all;
}

class StartOrder : public ::testing::TestWithParam<BeforeWindowCase> {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    // The supervisor runs on a thread of its own, and its backend's watcher
    // on another: the next case's must not meet them.
    EXPECT_TRUE(testing_support::end_supervisor_threads(std::move(app_)))
        << "a thread of the supervisor outlived its case";
    reset();
  }
  static void reset() {
    supervisor::testing::reset_process_state();
    status::testing::forget_failure();
    (void)bridge::take_pending_files();
  }
  // Names the backend for setup_shell, by the case's script or command.
  void use_backend(const BeforeWindowCase& c) {
    variable_.emplace(
        std::string(supervisor::backend_variable),
        c.script.empty() ? c.command : testing_support::script_backend(dir_.path(), c.script));
  }

  TempDir dir_;
  std::optional<ScopedVariable> variable_;
  std::shared_ptr<fake::FakeApp> app_ = fake::make_app();
};

TEST_P(StartOrder, WhatArrivesBeforeTheWindowIsShownOnceItExists) {
  const BeforeWindowCase& c = GetParam();
  use_backend(c);
  bool arrived_first = false;
  app_->while_making_windows(
      [&] { arrived_first = testing_support::wait_until([&] { return has_arrived(c); }); });
  ASSERT_TRUE(setup_shell(app_).ok());
  ASSERT_TRUE(arrived_first) << "the backend's word never came while the window was being made";
  const auto window = app_->window(status::main_label);
  ASSERT_NE(window, nullptr);

  for (std::size_t i = 0; i < c.navigations.size(); ++i) {
    const std::optional<url::Url> target = window->next_navigation();
    ASSERT_TRUE(target.has_value()) << "no hand-over";
    EXPECT_EQ(target->href(), c.navigations[i]);
  }
  Texts navigated;
  for (const url::Url& target : window->navigations()) navigated.push_back(target.href());
  EXPECT_EQ(navigated, c.navigations);
  if (!c.navigations.empty()) {
    // The page may reach the backend before it is asked to go there.
    const auto changes = window->allowed_addresses_changes();
    const page::AllowedAddresses backend =
        page::main_page_addresses(app_->asset_serving(), status::backend_origin());
    const bool reached_first = window->options().allowed_addresses == backend ||
                               (!changes.empty() && changes.front().allowed == backend &&
                                changes.front().after_navigations == 0);
    EXPECT_TRUE(reached_first);
  }

  // The webview decides on the window's own first load of the start page
  // only after the window has been made, and so after the backend's word
  // and the hand-over's request: it is admitted until the window starts
  // the hand-over's navigation, and refused from then on.
  const url::Url start_page = *url::parse("zirorez://localhost/index.html");
  EXPECT_TRUE(window->fire_navigation(start_page)) << "the window's first load";
  if (!c.navigations.empty()) {
    EXPECT_TRUE(window->fire_navigation(*url::parse(c.navigations.back())));
    EXPECT_FALSE(window->fire_navigation(start_page)) << "after the hand-over";
  }

  // Nothing was shown before the window existed; the start page's load
  // shows what was kept.
  window->fire_page_load(start_page, desktop::LoadEvent::finished);
  Texts expected_scripts;
  for (const std::string& text : c.shown) expected_scripts.push_back(status::failure_script(text));
  if (c.says_ended) expected_scripts.push_back(status::ended_script());
  EXPECT_EQ(window->scripts(), expected_scripts);
}

INSTANTIATE_TEST_SUITE_P(BeforeTheWindow, StartOrder, ::testing::ValuesIn(before_window_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// The window cannot be made: setup fails, which ends the process, and the
// backend that started meanwhile has been stopped before it returns.
TEST_F(StartOrder, WindowCreationFailureStopsTheEarlyBackend) {
  const std::filesystem::path pid_file = dir_.path() / "backend.pid";
  use_backend(
      {"", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600", "", Arrived::failure, {}, {}});
  app_->fail_window_creation("no display");
  bool started_first = false;
  app_->while_making_windows([&] { started_first = testing_support::wait_for_file(pid_file); });
  const Result<void> result = setup_shell(app_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "no display");
  EXPECT_TRUE(app_->windows().empty());
  ASSERT_TRUE(started_first) << "the backend did not start while the window was being made";
  const long pid = std::stol(testing_support::read_file(pid_file));
  EXPECT_FALSE(testing_support::process_exists(pid)) << "the backend outlived the failed setup";
}

}  // namespace
}  // namespace zirorez::shell
