// Choosing and launching the backend, and stopping it at exit, with real
// child processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "backend_fixture.h"
#include "process/process.h"
#include "process_state.h"
#include "shell/shell.h"
#include "status/backend.h"
#include "supervisor/backend_slot.h"
#include "supervisor/supervisor.h"

namespace zirorez::supervisor {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using testing_support::ScopedVariable;
using testing_support::SupervisorTest;
using testing_support::wait_for_file;
using testing_support::write_script;
using Texts = std::vector<std::string>;

constexpr std::string_view variable = backend_variable;

std::filesystem::path default_backend_path(const std::filesystem::path& folder) {
  return folder / "backend" / ("zirorez-backend" + std::string(process::executable_suffix()));
}

// A default backend in `folder` that reports `reason` as its failure.
void install_default_backend(const std::filesystem::path& folder, std::string_view reason) {
  std::filesystem::create_directories(folder / "backend");
  write_script(default_backend_path(folder),
               "printf 'ZIROREZ_FAILED %s\\n' '" + std::string(reason) + "'");
}

TEST_F(SupervisorTest, VariableOfOnlyWhiteSpaceIsEmpty) {
  // The default backend is there, and not used.
  install_default_backend(dir_.path(), "default");
  app_->set_executable_dir(dir_.path());
  for (const char* value : {"   ", "", "\t\u3000\n"}) {
    ScopedVariable set(std::string(variable), value);
    supervise_backend(app_);
  }
  EXPECT_EQ(shown(), Texts(3, "ZIROREZ_BACKEND is empty"));
}

TEST_F(SupervisorTest, BareNameFoundNowhere) {
  ScopedVariable set(std::string(variable), "zirorez-no-such-backend-anywhere --port 1");
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"The backend did not start: program not found"});
}

// The part before the space is the program; it does not exist.
TEST_F(SupervisorTest, PathWithSpaceSplitsAndFailsToStart) {
  const auto folder = dir_.path() / "my backend";
  std::filesystem::create_directories(folder);
  write_script(folder / "run", "printf 'ZIROREZ_FAILED ran\\n'");
  ScopedVariable set(std::string(variable), (folder / "run").string());
  supervise_backend(app_);
  const Texts texts = shown();
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_THAT(texts[0], AllOf(StartsWith("The backend did not start: "), EndsWith("(os error 2)")));
}

// Each further word is one argument, quotes included; the default backend,
// present as well, is not used.
TEST_F(SupervisorTest, VariableGivesProgramAndArguments) {
  install_default_backend(dir_.path(), "default");
  app_->set_executable_dir(dir_.path());
  const auto script = write_script(dir_.path() / "echo-args",
                                   "printf 'ZIROREZ_FAILED %s|%s|%s\\n' \"$#\" \"$1\" \"$2\"");
  ScopedVariable set(std::string(variable), "  " + script.string() + " \"one  two'\u00A0 ");
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"2|\"one|two'"});
}

// The backend runs in the shell's working folder with the shell's
// environment.
TEST_F(SupervisorTest, BackendInheritsWorkingFolderAndEnvironment) {
  const auto script = write_script(
      dir_.path() / "where", "printf 'ZIROREZ_FAILED %s|%s\\n' \"$(pwd -P)\" \"$ZIROREZ_MARK\"");
  const auto old_folder = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  ScopedVariable mark("ZIROREZ_MARK", "marked \u00FC");
  ScopedVariable set(std::string(variable), script.string());
  supervise_backend(app_);
  std::filesystem::current_path(old_folder);
  EXPECT_EQ(shown(), Texts{std::filesystem::canonical(dir_.path()).string() + "|marked \u00FC"});
}

TEST_F(SupervisorTest, UnsetVariableUsesTheDefaultBackend) {
  install_default_backend(dir_.path(), "from the default backend");
  app_->set_executable_dir(dir_.path());
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"from the default backend"});
}

TEST_F(SupervisorTest, VariableThatIsNotUnicodeCountsAsUnset) {
  install_default_backend(dir_.path(), "from the default backend");
  app_->set_executable_dir(dir_.path());
  ScopedVariable set(std::string(variable), "/bin/echo\xFF");
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"from the default backend"});
}

TEST_F(SupervisorTest, UnknownResourceFolder) {
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"unknown path"});
}

TEST_F(SupervisorTest, MissingDefaultBackendNamesTheFullPath) {
  app_->set_executable_dir(dir_.path());
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"The app's backend is missing (" + dir_.path().string() +
                           "/backend/zirorez-backend). Reinstall zirorez."});
}

// A folder name need not be valid Unicode; the sentence names it all the
// same, with U+FFFD for what cannot be read, and stays valid UTF-8.
TEST_F(SupervisorTest, MissingDefaultBackendInAFolderWhoseNameIsNotUnicode) {
  const auto folder = dir_.path() / "app\xFF\xC3(";
  std::filesystem::create_directories(folder);
  app_->set_executable_dir(folder);
  const Result<process::Command> chosen = choose_backend(app_);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text,
            "The app's backend is missing (" + dir_.path().string() +
                "/app\uFFFD\uFFFD(/backend/zirorez-backend). Reinstall zirorez.");
}

TEST_F(SupervisorTest, FolderInPlaceOfTheDefaultBackendFailsToStart) {
  std::filesystem::create_directories(default_backend_path(dir_.path()));
  app_->set_executable_dir(dir_.path());
  supervise_backend(app_);
  const Texts texts = shown();
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_THAT(texts[0], AllOf(StartsWith("The backend did not start: "), EndsWith(")"),
                              Not(HasSubstr("missing"))));
}

TEST_F(SupervisorTest, FailureWithoutMainWindowShowsNothing) {
  window_->close();
  ScopedVariable set(std::string(variable), "   ");
  supervise_backend(app_);
  EXPECT_EQ(window_->scripts().size(), 0U);
}

// ---------------------------------------------------------- shutdown ----

// A backend that writes its process id, announces itself and then keeps
// logging until it is killed.
constexpr std::string_view live_backend =
    "echo $$ > \"$0.pid\"\n"
    "printf 'ZIROREZ_READY http://127.0.0.1:8765\\n'\n"
    "head -c 4000000 /dev/zero | tr '\\0' e >&2\n"
    "head -c 4000000 /dev/zero | tr '\\0' o\n"
    "echo done > \"$0.done\"\n"
    "exec sleep 600";

long read_pid(const std::filesystem::path& script) {
  const auto file = std::filesystem::path(script.string() + ".pid");
  if (!wait_for_file(file)) return -1;
  return std::stol(testing_support::read_file(file));
}

// Runs the supervisor for a live backend on its own thread, as the shell
// does, and waits until the backend has announced itself and written its
// megabytes: the handshake kept reading after the ready line.
class LiveBackend : public SupervisorTest {
 protected:
  void start() {
    script_ = write_script(dir_.path() / "live.sh", live_backend);
    variable_.reset();
    variable_.emplace(std::string(variable), "/bin/sh " + script_.string());
    supervisor_ = std::thread([app = app_] { supervise_backend(app); });
    ASSERT_TRUE(window_->next_navigation().has_value());
    pid_ = read_pid(script_);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(wait_for_file(script_.string() + ".done"));
    ASSERT_TRUE(testing_support::process_exists(pid_));
  }
  void TearDown() override {
    SupervisorTest::TearDown();
    if (supervisor_.joinable()) supervisor_.join();
  }

  std::filesystem::path script_;
  std::thread supervisor_;
  long pid_ = -1;
};

TEST_F(LiveBackend, StopBackendEndsItAndTheHandshake) {
  start();
  stop_backend();
  EXPECT_FALSE(testing_support::process_exists(pid_));
  supervisor_.join();
  // The origin was recorded, so the end of the output shows nothing.
  EXPECT_EQ(shown(), Texts{});
  stop_backend();  // a second call finds the slot empty
}

TEST_F(LiveBackend, OnlyTheExitEventStopsTheBackend) {
  start();
  for (const auto event : {desktop::RunEvent::ready, desktop::RunEvent::exit_requested}) {
    shell::on_run_event(app_, event);
  }
  EXPECT_TRUE(testing_support::process_exists(pid_));
  shell::on_run_event(app_, desktop::RunEvent::exit);
  EXPECT_FALSE(testing_support::process_exists(pid_));
}

// ------------------------------------------------ the backend's end ----

// How a backend that has shown its page ends, by itself or killed as by a
// crash, with its output still open or closed long before.
struct EndCase {
  std::string name;
  std::string after_ready;  // the script's lines after its ready line
  bool killed;              // the test kills it (SIGKILL), as a crash would
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const std::vector<EndCase>& end_cases() {
  static const std::vector<EndCase> all = {
      {"killed_while_its_output_is_open", "exec sleep 600", true},
      {"killed_after_closing_its_output", "exec >&-\nexec sleep 600", true},
      {"exits_by_itself", "sleep 0.2\nexit 3", false},
  };
  return all;
}

class BackendEnd : public SupervisorTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  void TearDown() override {
    SupervisorTest::TearDown();
    if (supervisor_.joinable()) supervisor_.join();
  }
  std::thread supervisor_;
};

// The backend is reaped at once (no zombie), its end is recorded, and the
// main window is sent to the start page, which says so once loaded. A
// backend that has only closed its output has not ended: nothing happens
// until the process itself ends.
TEST_P(BackendEnd, IsReapedAndTheMainWindowGoesToTheStartPage) {
  const EndCase& c = GetParam();
  const auto script = write_script(dir_.path() / "ends.sh",
                                   "echo $$ > \"$0.pid\"\n"
                                   "printf 'ZIROREZ_READY http://127.0.0.1:8765\\n'\n" +
                                       c.after_ready);
  variable_.reset();
  variable_.emplace(std::string(variable), "/bin/sh " + script.string());
  supervisor_ = std::thread([app = app_] { supervise_backend(app); });
  ASSERT_EQ(window_->next_navigation().value_or(*url::parse("about:blank")).href(),
            "http://127.0.0.1:8765/");
  const auto pid_file = std::filesystem::path(script.string() + ".pid");
  ASSERT_TRUE(wait_for_file(pid_file));
  const long pid = std::stol(testing_support::read_file(pid_file));
  if (c.after_ready.starts_with("exec >&-")) {
    supervisor_.join();  // the handshake has seen the end of the output
    EXPECT_TRUE(testing_support::process_exists(pid));
    EXPECT_FALSE(status::backend_ended());
    EXPECT_EQ(navigations(), Texts{"http://127.0.0.1:8765/"});
  }
  if (c.killed) ::kill(static_cast<pid_t>(pid), SIGKILL);
  const std::optional<url::Url> start_page = window_->next_navigation();
  ASSERT_TRUE(start_page.has_value()) << "the end went unnoticed";
  EXPECT_EQ(start_page->href(), "zirorez://localhost/index.html");
  EXPECT_FALSE(testing_support::process_exists(pid)) << "not reaped";
  EXPECT_TRUE(status::backend_ended());
  EXPECT_EQ(shown(), Texts{});
  // The stop at exit has nothing left to do, and signals nothing.
  stop_backend();
  EXPECT_EQ(navigations().size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(Ways, BackendEnd, ::testing::ValuesIn(end_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Before the hand-over the handshake says why the backend did not start;
// the end is still reaped at once, and the window stays where it is.
TEST_F(SupervisorTest, BackendThatEndsBeforeTheHandOverIsReapedWhereItStands) {
  const auto script = write_script(dir_.path() / "early.sh", "echo $$ > \"$0.pid\"\nexit 0");
  ScopedVariable set(std::string(variable), "/bin/sh " + script.string());
  supervise_backend(app_);
  const long pid = read_pid(script);
  for (int i = 0; i < 1000 && testing_support::process_exists(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(testing_support::process_exists(pid)) << "not reaped";
  EXPECT_EQ(shown(), Texts{std::string(testing_support::stopped)});
  // The watcher sends the window nowhere: it holds the slot's lock from the
  // reap until after any navigation it asks for.
  { const std::lock_guard lock(backend_slot().mutex); }
  EXPECT_EQ(navigations(), Texts{});
}

// The shell's own stop at exit is no end to tell the user about.
TEST_F(SupervisorTest, StopAtExitIsNotTold) {
  const auto script = write_script(dir_.path() / "stopped.sh",
                                   "echo $$ > \"$0.pid\"\n"
                                   "printf 'ZIROREZ_READY http://127.0.0.1:8765\\n'\n"
                                   "exec sleep 600");
  ScopedVariable set(std::string(variable), "/bin/sh " + script.string());
  std::thread supervisor([app = app_] { supervise_backend(app); });
  ASSERT_TRUE(window_->next_navigation().has_value());
  const long pid = read_pid(script);
  stop_backend();
  supervisor.join();
  EXPECT_FALSE(testing_support::process_exists(pid));
  // The watcher wakes at the backend's end; a start page asked for would
  // come within this grace.
  EXPECT_FALSE(window_->next_navigation(std::chrono::milliseconds(300)).has_value());
  EXPECT_FALSE(status::backend_ended());
}

// At exit the backend is asked to stop before it is ended, and what it
// started goes with it: a worker, and a helper detached into a session of
// its own (the double fork leaves it no parent in the tree).
TEST_F(SupervisorTest, StopAsksFirstAndEndsTheWholeTree) {
  const auto script =
      write_script(dir_.path() / "tree.sh",
                   "trap 'echo goodbye > \"$0.said\"; exit 0' TERM\n"
                   "sleep 600 &\n"
                   "echo $! > \"$0.worker\"\n"
                   "( setsid sh -c 'echo $$ > \"$0.detached\"; exec sleep 600' \"$0\" & )\n"
                   "printf 'ZIROREZ_READY http://127.0.0.1:8765\\n'\n"
                   "while :; do sleep 0.05; done");
  ScopedVariable set(std::string(variable), "/bin/sh " + script.string());
  std::thread supervisor([app = app_] { supervise_backend(app); });
  ASSERT_TRUE(window_->next_navigation().has_value());
  std::vector<long> tree;
  for (const char* kind : {".worker", ".detached"}) {
    const auto file = std::filesystem::path(script.string() + kind);
    ASSERT_TRUE(wait_for_file(file)) << kind;
    ASSERT_TRUE(testing_support::wait_until(
        [&file] { return testing_support::read_file(file).ends_with("\n"); }));
    tree.push_back(std::stol(testing_support::read_file(file)));
  }
  stop_backend();
  supervisor.join();
  EXPECT_EQ(testing_support::read_file(script.string() + ".said"), "goodbye\n");
  for (const long pid : tree) EXPECT_FALSE(testing_support::process_exists(pid)) << pid;
}

// A backend that ends before its ready line is told of at once, while a
// helper it started (which does not heed the request to stop) still holds
// its output open; a reason it gave stays.
struct EarlyEndCase {
  std::string name;
  std::string output;
  Texts shown;
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class EarlyEnd : public SupervisorTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEnd, IsToldWhileAHelperHoldsItsOutput) {
  const EarlyEndCase& c = GetParam();
  const auto script =
      write_script(dir_.path() / "early.sh",
                   "sh -c \"trap '' TERM; echo \\$\\$ > '$0.helper'; exec sleep 600\" &\n"
                   "while [ ! -s \"$0.helper\" ]; do sleep 0.01; done\n" +
                       c.output + "exit 3");
  ScopedVariable set(std::string(variable), "/bin/sh " + script.string());
  std::thread supervisor([app = app_] { supervise_backend(app); });
  ASSERT_TRUE(testing_support::wait_until([this, &c] { return shown() == c.shown; }))
      << ::testing::PrintToString(shown());
  // Told before the helper has been ended, which closes the output: the
  // helper heeds only SIGKILL, after the grace.
  const long helper = std::stol(testing_support::read_file(script.string() + ".helper"));
  EXPECT_TRUE(test_support::is_running(helper)) << "told only once the output ended";
  supervisor.join();
  // The output ends as the helper dies; the guard reaps it just after.
  EXPECT_TRUE(
      testing_support::wait_until([helper] { return !testing_support::process_exists(helper); }));
  EXPECT_EQ(shown(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyEnd,
    ::testing::Values(
        EarlyEndCase{"without_a_word", "", Texts{std::string(testing_support::stopped)}},
        EarlyEndCase{"after_its_failure_line", "echo 'ZIROREZ_FAILED no statements folder'\n",
                     Texts{"no statements folder"}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(SupervisorTest, StopBackendAfterItEndedByItself) {
  supervise_script("printf 'ZIROREZ_READY http://127.0.0.1:8765\\n'");
  stop_backend();
  stop_backend();
  EXPECT_EQ(shown(), Texts{});
}

TEST_F(SupervisorTest, StopBackendAfterARejectedReadyLineEndsTheRunningBackend) {
  const auto script = write_script(dir_.path() / "stays.sh",
                                   "echo $$ > \"$0.pid\"\n"
                                   "printf 'ZIROREZ_READY http://localhost:1\\n'\n"
                                   "exec sleep 600");
  ScopedVariable set(std::string(variable), "/bin/sh " + script.string());
  // The supervisor says why once the ready line is rejected, and then
  // reads on until the backend's output ends.
  std::thread supervisor([app = app_] { supervise_backend(app); });
  EXPECT_TRUE(window_->next_script().has_value());
  const long pid = read_pid(script);
  EXPECT_TRUE(testing_support::process_exists(pid));
  stop_backend();
  EXPECT_FALSE(testing_support::process_exists(pid));
  supervisor.join();
  EXPECT_EQ(shown(), Texts{std::string(testing_support::not_loopback)});
}

// Starting again after a failed start: the old backend, which does not
// heed the request to stop, is left to the new supervisor's thread for its
// grace, so the window goes on at once; it is gone before the new one's
// page is shown.
TEST_F(SupervisorTest, StartingAgainStopsTheOldBackendOffTheWindowsThread) {
  const auto old_script = write_script(dir_.path() / "stubborn.sh",
                                       "trap '' TERM\n"
                                       "echo $$ > \"$0.pid\"\n"
                                       "printf 'ZIROREZ_FAILED no ledger\\n'\n"
                                       "exec sleep 600");
  std::optional<ScopedVariable> set;
  set.emplace(std::string(variable), "/bin/sh " + old_script.string());
  std::thread supervisor([app = app_] { supervise_backend(app); });
  ASSERT_TRUE(window_->next_script().has_value());
  const long old_pid = read_pid(old_script);

  const auto new_script = write_script(dir_.path() / "new.sh",
                                       "printf 'ZIROREZ_READY http://127.0.0.1:8766\\n'\n"
                                       "exec sleep 600");
  set.reset();
  set.emplace(std::string(variable), "/bin/sh " + new_script.string());
  start_backend_again(app_);
  EXPECT_TRUE(testing_support::process_exists(old_pid)) << "waited for on the window's thread";
  // The start page first, then the new backend's page.
  ASSERT_TRUE(window_->next_navigation().has_value());
  EXPECT_EQ(window_->next_navigation().value_or(*url::parse("about:blank")).href(),
            "http://127.0.0.1:8766/");
  EXPECT_FALSE(testing_support::process_exists(old_pid));
  stop_backend();
  supervisor.join();
}

TEST_F(SupervisorTest, StopBackendWithNothingLaunched) {
  stop_backend();
  stop_backend();
  SUCCEED() << "returned without a backend";
}

// ------------------------------------------------- exit during launch ----

// A launch held at the seam between starting the backend and handing it to
// the supervisor, where a slow exec report (POSIX) or process creation
// (Windows) holds it.
class HeldLaunch {
 public:
  Spawn spawn() {
    return [this](const process::Command& command) {
      Result<process::Child> launched = process::spawn(command);
      std::unique_lock lock(mutex_);
      ++calls_;
      pid_ = launched.ok() ? launched.value().process.id() : 0;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return launched;
    };
  }
  // The id of the process started, once it has been; 0 if the start failed.
  long started() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pid_ >= 0; });
    return pid_;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long pid_ = -1;
  int calls_ = 0;
  bool released_ = false;
};

// The exit event comes while the backend is starting: its handling waits
// for the launch to end and stops the backend before the program goes on
// to end, and the handshake never starts.
TEST_F(SupervisorTest, ExitDuringTheLaunchStopsWhatTheLaunchStarted) {
  const auto script = write_script(dir_.path() / "held.sh",
                                   "printf 'ZIROREZ_READY http://127.0.0.1:8765\\n'\n"
                                   "exec sleep 600");
  ScopedVariable set(std::string(variable), "/bin/sh " + script.string());
  HeldLaunch held;
  std::thread supervisor([&held, app = app_] { supervise_backend_spawned_by(app, held.spawn()); });
  const long pid = held.started();
  if (pid <= 0) {
    held.release();
    supervisor.join();
    FAIL() << "the backend did not start";
  }
  // The launch ends a little after the exit has begun.
  std::thread releaser([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.release();
  });
  shell::on_run_event(app_, desktop::RunEvent::exit);
  const bool left_running = testing_support::process_exists(pid);
  releaser.join();
  supervisor.join();
  EXPECT_FALSE(left_running) << "the backend outlived the exit event";
  EXPECT_FALSE(testing_support::process_exists(pid));
  EXPECT_EQ(navigations(), Texts{});
}

// After the exit nothing is launched at all.
TEST_F(SupervisorTest, NothingIsLaunchedAfterTheExit) {
  stop_backend();
  const auto script = write_script(dir_.path() / "late.sh", "exec sleep 600");
  ScopedVariable set(std::string(variable), "/bin/sh " + script.string());
  HeldLaunch held;
  held.release();
  supervise_backend_spawned_by(app_, held.spawn());
  EXPECT_EQ(held.calls(), 0);
  EXPECT_EQ(window_->navigations().size(), 0U);
  EXPECT_EQ(shown(), Texts{});
}

}  // namespace
}  // namespace zirorez::supervisor
