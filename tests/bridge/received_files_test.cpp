// Files that later launches hand to the running instance: what becomes of
// them at each stage of the backend, how a burst of them is joined, and
// that each reaches the page once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "fake_desktop.h"
#include "main_window_fixture.h"
#include "status/backend.h"
#include "status/status.h"
#include "url/url.h"

namespace zirorez::bridge {
namespace {

namespace fs = std::filesystem;
using desktop::HandOverAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Paths = std::vector<fs::path>;
using namespace std::chrono_literals;

// ------------------------------------------------- the rule per stage ----

struct StageCase {
  BackendStage stage;
  HandOverAnswer answer;
  BurstAction action;
  bool takes_files;  // what a drag over the window shows: copy, or no
  bool starts_again;
};

TEST(ReceivedFiles, EachStageTakesOrRefusesAndHandsOnAsItShould) {
  const StageCase table[] = {
      // Not yet shown: they wait with the launch files for the first load.
      {BackendStage::starting, HandOverAnswer::taken, BurstAction::queue, true, false},
      {BackendStage::shown, HandOverAnswer::taken, BurstAction::hand_off, true, false},
      // Nothing can receive a drop; a later launch starts the backend again
      // first, and so its files meet a new start; a burst that falls due
      // here has nothing to go to.
      {BackendStage::failed, HandOverAnswer::taken, BurstAction::drop, false, true},
      {BackendStage::ended, HandOverAnswer::taken, BurstAction::drop, false, true},
      // The later launch must run on its own so that nothing is lost.
      {BackendStage::closing, HandOverAnswer::refused, BurstAction::drop, false, false},
  };
  for (const StageCase& row : table) {
    SCOPED_TRACE(static_cast<int>(row.stage));
    EXPECT_EQ(answer_at(row.stage), row.answer);
    EXPECT_EQ(burst_action_at(row.stage), row.action);
    EXPECT_EQ(takes_files_at(row.stage), row.takes_files);
    EXPECT_EQ(starts_backend_again(row.stage), row.starts_again);
  }
}

// ------------------------------------------------------------- bursts ----

struct Arrival {
  std::chrono::milliseconds at;
  Paths files;
};

struct BurstCase {
  const char* name;
  std::vector<Arrival> arrivals;
  std::chrono::milliseconds due;  // after the first arrival
  Paths taken;
};

TEST(ReceivedFiles, ABurstIsDueAfterAQuietSpellOrAtItsLongest) {
  constexpr auto quiet = Burst::quiet;
  // Arrivals always a little within the quiet spell, past the longest.
  struct {
    std::vector<Arrival> arrivals;
    Paths files;
  } stream;
  for (auto at = 0ms; at < Burst::longest + quiet; at += quiet - 10ms) {
    const std::string file = "/" + std::to_string(at.count());
    stream.arrivals.push_back({at, {file}});
    stream.files.emplace_back(file);
  }
  const BurstCase table[] = {
      {"one launch", {{0ms, {"/a"}}}, quiet, {"/a"}},
      {"three launches within milliseconds",
       {{0ms, {"/a"}}, {4ms, {"/b"}}, {9ms, {"/c"}}},
       9ms + quiet,
       {"/a", "/b", "/c"}},
      {"each arrival starts the quiet spell again",
       {{0ms, {"/a", "/b"}}, {quiet - 10ms, {"/c"}}},
       2 * quiet - 10ms,
       {"/a", "/b", "/c"}},
      {"a steady stream is handed on at its longest", stream.arrivals, 2000ms, stream.files},
      {"the same file twice stays twice",
       {{0ms, {"/a"}}, {1ms, {"/a"}}},
       1ms + quiet,
       {"/a", "/a"}},
  };
  const auto start = Burst::Clock::now();
  for (const BurstCase& row : table) {
    SCOPED_TRACE(row.name);
    Burst burst;
    EXPECT_FALSE(burst.due().has_value());
    for (const Arrival& arrival : row.arrivals) burst.add(arrival.files, start + arrival.at);
    EXPECT_EQ(burst.due(), start + row.due);
    EXPECT_EQ(burst.size(), desktop::size_of(row.taken));
    EXPECT_EQ(burst.take(), row.taken);
    // Taken whole: the next arrival starts a new burst.
    EXPECT_FALSE(burst.due().has_value());
    EXPECT_EQ(burst.size(), desktop::HandOverSize{});
    burst.add({"/z"}, start + 5000ms);
    EXPECT_EQ(burst.due(), start + 5000ms + quiet);
    EXPECT_EQ(burst.take(), Paths{"/z"});
  }
}

// ------------------------------------------- the running instance ----

constexpr std::string_view backend = "http://127.0.0.1:8765";

class Receiving : public MainWindowTest {
 protected:
  // A file whose content is its name.
  fs::path write(std::string_view name) { return MainWindowTest::write(name, name); }

  HandOverAnswer receive(Paths files) { return receive_files(app_, std::move(files)); }

  void backend_page_loads() {
    ASSERT_TRUE(status::record_backend_origin(std::string(backend)) ||
                status::backend_origin() == backend);
    load(*url::parse(std::string(backend) + "/"));
  }
};

// Each test runs in a process of its own (gtest_discover_tests), so each
// starts with the backend not yet shown.

TEST_F(Receiving, ABurstBeforeTheBackendShowsGoesWithTheFirstLoad) {
  const fs::path mine = write("mine.csv");
  const fs::path a = write("a.csv"), b = write("b.csv");
  queue_pending_files({mine});
  EXPECT_EQ(backend_stage(), BackendStage::starting);
  EXPECT_EQ(receive({a}), HandOverAnswer::taken);
  EXPECT_EQ(receive({b}), HandOverAnswer::taken);
  // Nothing moves before the quiet spell has passed.
  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_EQ(run_timers(), 2u);
  backend_page_loads();
  ASSERT_EQ(window_->scripts().size(), 1u);
  const std::string script = window_->scripts().front();
  // The launch's own file first, then the burst in arrival order.
  EXPECT_LT(script.find("mine.csv"), script.find("a.csv"));
  EXPECT_LT(script.find("a.csv"), script.find("b.csv"));
  // A reload hands nothing again.
  backend_page_loads();
  EXPECT_EQ(window_->scripts().size(), 1u);
}

TEST_F(Receiving, ABurstStillCollectingWhenTheBackendShowsGoesWithTheFirstLoad) {
  const fs::path mine = write("mine.csv"), a = write("a.csv");
  queue_pending_files({mine});
  EXPECT_EQ(receive({a}), HandOverAnswer::taken);
  backend_page_loads();
  ASSERT_EQ(window_->scripts().size(), 1u);
  EXPECT_THAT(window_->scripts().front(), HasSubstr("a.csv"));
  // Its flush, when due, hands nothing again.
  run_timers();
  EXPECT_EQ(window_->scripts().size(), 1u);
}

TEST_F(Receiving, ABurstWhileShownIsOneChangeEventAndEachBatchGoesOnce) {
  backend_page_loads();
  EXPECT_EQ(backend_stage(), BackendStage::shown);
  const fs::path a = write("a.pdf"), b = write("b.pdf"), c = write("c.pdf");
  for (const auto& file : {a, b, c}) EXPECT_EQ(receive({file}), HandOverAnswer::taken);
  // Every arrival schedules a hand-on, each for the quiet spell or less.
  for (const auto delay : app_->timer_delays()) EXPECT_LE(delay, Burst::quiet);
  run_timers();
  ASSERT_EQ(window_->scripts().size(), 1u);
  const std::string script = window_->scripts().front();
  EXPECT_LT(script.find("a.pdf"), script.find("b.pdf"));
  EXPECT_LT(script.find("b.pdf"), script.find("c.pdf"));
  EXPECT_THAT(script, HasSubstr("dispatchEvent(new Event('change'"));

  // The next burst is handed on by itself; the first is not handed again,
  // neither with it nor on a reload.
  const fs::path d = write("d.pdf");
  EXPECT_EQ(receive({d}), HandOverAnswer::taken);
  run_timers();
  backend_page_loads();
  ASSERT_EQ(window_->scripts().size(), 2u);
  EXPECT_THAT(window_->scripts()[1], HasSubstr("d.pdf"));
  EXPECT_THAT(window_->scripts()[1], Not(HasSubstr("a.pdf")));
}

TEST_F(Receiving, ALaunchWithoutFilesIsTakenAndHandsNothing) {
  backend_page_loads();
  EXPECT_EQ(receive({}), HandOverAnswer::taken);
  EXPECT_EQ(run_timers(), 0u);
  EXPECT_TRUE(window_->scripts().empty());
}

TEST_F(Receiving, AfterAFailedStartFilesAreTakenAndDropped) {
  status::show_failure(app_, "The backend did not start: no such file");
  EXPECT_EQ(backend_stage(), BackendStage::failed);
  EXPECT_EQ(receive({write("a.csv")}), HandOverAnswer::taken);
  run_timers();
  EXPECT_EQ(take_pending_files(), Paths{});
  // Only the failure was shown.
  EXPECT_EQ(window_->scripts().size(), 1u);
}

TEST_F(Receiving, AfterTheBackendEndedFilesAreTakenAndDropped) {
  backend_page_loads();
  status::record_backend_ended();
  EXPECT_EQ(backend_stage(), BackendStage::ended);
  EXPECT_EQ(receive({write("a.csv")}), HandOverAnswer::taken);
  run_timers();
  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_EQ(take_pending_files(), Paths{});
}

TEST_F(Receiving, AGivenUpPageIsAFailedStartAndANewRunStartsAgain) {
  backend_page_loads();
  status::give_up_backend_page(app_, status::PageLoss::crashed);
  EXPECT_EQ(backend_stage(), BackendStage::failed);
  (void)status::begin_backend_run();
  forget_backend_page_shown();
  EXPECT_EQ(backend_stage(), BackendStage::starting);
  // The new backend's first load takes what arrived meanwhile.
  const fs::path mine = write("mine.csv");
  EXPECT_EQ(receive({mine}), HandOverAnswer::taken);
  app_->run_timers();
  EXPECT_EQ(take_pending_files(), Paths{mine});
}

TEST_F(Receiving, WhileClosingFilesAreRefusedAndABurstInFlightIsDropped) {
  backend_page_loads();
  EXPECT_EQ(receive({write("a.csv")}), HandOverAnswer::taken);
  record_closing();
  EXPECT_EQ(backend_stage(), BackendStage::closing);
  EXPECT_EQ(receive({write("b.csv")}), HandOverAnswer::refused);
  EXPECT_EQ(run_timers(), 1u);
  EXPECT_TRUE(window_->scripts().empty());
}

}  // namespace
}  // namespace zirorez::bridge
