// Choosing and launching the backend, and stopping it at exit, with real
// child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend_fixture.h"
#include "process/process.h"
#include "shell/shell.h"
#include "supervisor/supervisor.h"

namespace zirorez::supervisor {
namespace {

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
  app_->set_resource_dir(dir_.path());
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
  EXPECT_TRUE(texts[0].starts_with("The backend did not start: ")) << texts[0];
  EXPECT_TRUE(texts[0].ends_with("(os error 2)")) << texts[0];
}

// Each further word is one argument, quotes included; the default backend,
// present as well, is not used.
TEST_F(SupervisorTest, VariableGivesProgramAndArguments) {
  install_default_backend(dir_.path(), "default");
  app_->set_resource_dir(dir_.path());
  const auto script = write_script(dir_.path() / "echo-args",
                                   "printf 'ZIROREZ_FAILED %s|%s|%s\\n' \"$#\" \"$1\" \"$2\"");
  ScopedVariable set(std::string(variable), "  " + script.string() + " \"one  two'\u00A0 ");
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"2|\"one|two'"});
}

// The backend runs in the shell's working folder with the shell's
// environment.
TEST_F(SupervisorTest, BackendInheritsWorkingFolderAndEnvironment) {
  const auto script = write_script(dir_.path() / "where",
                                   "printf 'ZIROREZ_FAILED %s|%s\\n' \"$(pwd -P)\" \"$ZIROREZ_MARK\"");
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
  app_->set_resource_dir(dir_.path());
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"from the default backend"});
}

TEST_F(SupervisorTest, VariableThatIsNotUnicodeCountsAsUnset) {
  install_default_backend(dir_.path(), "from the default backend");
  app_->set_resource_dir(dir_.path());
  ScopedVariable set(std::string(variable), "/bin/echo\xFF");
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"from the default backend"});
}

TEST_F(SupervisorTest, UnknownResourceFolder) {
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"unknown path"});
}

TEST_F(SupervisorTest, MissingDefaultBackendNamesTheFullPath) {
  app_->set_resource_dir(dir_.path());
  supervise_backend(app_);
  EXPECT_EQ(shown(), Texts{"The app's backend is missing (" + dir_.path().string() +
                           "/backend/zirorez-backend). Reinstall zirorez."});
}

// A folder name need not be valid Unicode; the sentence names it all the
// same, with U+FFFD for what cannot be read, and stays valid UTF-8.
TEST_F(SupervisorTest, MissingDefaultBackendInAFolderWhoseNameIsNotUnicode) {
  const auto folder = dir_.path() / "app\xFF\xC3(";
  std::filesystem::create_directories(folder);
  app_->set_resource_dir(folder);
  const Result<process::Command> chosen = choose_backend(app_);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text, "The app's backend is missing (" + dir_.path().string() +
                                     "/app\uFFFD\uFFFD(/backend/zirorez-backend). Reinstall zirorez.");
}

TEST_F(SupervisorTest, FolderInPlaceOfTheDefaultBackendFailsToStart) {
  std::filesystem::create_directories(default_backend_path(dir_.path()));
  app_->set_resource_dir(dir_.path());
  supervise_backend(app_);
  const Texts texts = shown();
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_TRUE(texts[0].starts_with("The backend did not start: ")) << texts[0];
  EXPECT_TRUE(texts[0].ends_with(")")) << texts[0];
  EXPECT_EQ(texts[0].find("missing"), std::string::npos) << texts[0];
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
  for (const auto event : {desktop::RunEvent::ready, desktop::RunEvent::exit_requested,
                           desktop::RunEvent::window_event, desktop::RunEvent::webview_event,
                           desktop::RunEvent::menu_event, desktop::RunEvent::resumed,
                           desktop::RunEvent::main_events_cleared}) {
    shell::on_run_event(app_, event);
  }
  EXPECT_TRUE(testing_support::process_exists(pid_));
  shell::on_run_event(app_, desktop::RunEvent::exit);
  EXPECT_FALSE(testing_support::process_exists(pid_));
}

TEST_F(SupervisorTest, StopBackendAfterItEndedByItself) {
  supervise_output("ZIROREZ_READY http://127.0.0.1:8765\n");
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
  supervise_backend(app_);  // returns once the ready line is rejected
  const long pid = read_pid(script);
  EXPECT_TRUE(testing_support::process_exists(pid));
  stop_backend();
  EXPECT_FALSE(testing_support::process_exists(pid));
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
  std::thread supervisor([&held, app = app_] { supervise_backend_with(app, held.spawn()); });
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
  supervise_backend_with(app_, held.spawn());
  EXPECT_EQ(held.calls(), 0);
  EXPECT_EQ(window_->navigations().size(), 0U);
  EXPECT_EQ(shown(), Texts{});
}

}  // namespace
}  // namespace zirorez::supervisor
