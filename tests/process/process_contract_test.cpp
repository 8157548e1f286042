// The process::spawn contract where it is the same on every platform: built
// into the Linux process test and into windows_process_test, each with its
// own child program (contract_child.h).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract_child.h"
#include "process/process.h"

namespace zirorez::process {
namespace {

using contract::child;
using contract::read_all;
using contract::terminated_exit_code;

// Runs the child with `arguments` and its input closed; returns its exit
// code.
std::optional<int> exit_code_of(std::vector<std::string> arguments) {
  auto launched = spawn(child(std::move(arguments)));
  EXPECT_TRUE(launched.ok()) << (launched.ok() ? "" : launched.error().text);
  if (!launched.ok()) return std::nullopt;
  launched.value().stdin_pipe.close();
  read_all(launched.value().stdout_pipe);
  return launched.value().process.wait();
}

TEST(Spawn, StandardInputEndsWhenTheShellClosesIt) {
  auto launched = spawn(child({"echo"}));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  launched.value().stdin_pipe.close();
  EXPECT_FALSE(launched.value().stdin_pipe.is_open());
  EXPECT_EQ(read_all(launched.value().stdout_pipe), "end of input");
  EXPECT_EQ(launched.value().process.wait(), 0);
}

TEST(Spawn, StandardErrorIsItsOwnPipe) {
  auto launched = spawn(child({"stderr", "3000000"}));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  std::size_t drained = 0;
  char buffer[4096];
  for (;;) {
    auto count = launched.value().stderr_pipe.read(buffer);
    ASSERT_TRUE(count.ok());
    if (count.value() == 0) break;
    drained += count.value();
  }
  EXPECT_EQ(drained, 3000000u);
  EXPECT_EQ(read_all(launched.value().stdout_pipe), "done");
  EXPECT_EQ(launched.value().process.wait(), 0);
}

TEST(Spawn, ExitCodeIsReported) {
  for (const int code : {0, 3, 77}) {
    EXPECT_EQ(exit_code_of({"exit", std::to_string(code)}), code);
  }
}

TEST(Spawn, TerminatingAnEndedChildIsHarmless) {
  auto launched = spawn(child({"exit", "5"}));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  EXPECT_EQ(read_all(launched.value().stdout_pipe), "");
  EXPECT_EQ(launched.value().process.wait(), 5);
  launched.value().process.terminate();
  EXPECT_EQ(launched.value().process.wait(), 5);
}

// The exit watch returns once the process has ended, on another thread,
// by itself or terminated; it holds a handle of its own, so it still
// answers after the Process has closed its handles.
TEST(Spawn, ExitWatchReturnsWhenTheProcessEnds) {
  struct Case {
    const char* mode;
    bool terminate;
    int code;
  };
  for (const Case& c : {Case{"sleep", true, terminated_exit_code}, Case{"exit", false, 6}}) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> arguments{c.mode};
    if (!c.terminate) arguments.emplace_back(std::to_string(c.code));
    auto launched = spawn(child(arguments));
    ASSERT_TRUE(launched.ok()) << launched.error().text;
    auto watch = launched.value().process.watch();
    ASSERT_TRUE(watch.ok()) << watch.error().text;
    auto returned = std::make_shared<std::promise<bool>>();
    auto answer = returned->get_future();
    std::thread([exit_watch = std::move(watch.value()), returned]() mutable {
      returned->set_value(exit_watch.wait().ok());
    }).detach();
    if (c.terminate) launched.value().process.terminate();
    // A bound that only keeps a fault from hanging the run.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(launched.value().process.wait(), c.code);
  }
  auto launched = spawn(child({"exit", "0"}));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  auto watch = launched.value().process.watch();
  ASSERT_TRUE(watch.ok()) << watch.error().text;
  launched.value().process.close();
  EXPECT_TRUE(watch.value().wait().ok());
  ExitWatch closed;
  EXPECT_FALSE(closed.wait().ok());
}

TEST(ExitWatchTest, OutlivesTheProcessHandle) {
  auto launched = spawn(child({"echo"}));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  Child& running = launched.value();
  auto watch = running.process.watch();
  ASSERT_TRUE(watch.ok()) << watch.error().text;
  running.process.close();
  running.stdin_pipe.close();
  EXPECT_TRUE(watch.value().wait().ok());
  ExitWatch closed;
  EXPECT_FALSE(closed.wait().ok());
}

// A closed process, or one never launched, is neither waited for nor
// terminated. On Windows it holds the handle value -1, which the system
// reads as this process's own pseudo-handle: waiting on it would never
// return, and terminating it would end the test itself. The wait is made
// here, on the test's own thread: one that never returned would run into
// the test's time limit (tests/windows/CMakeLists.txt).
TEST(Spawn, ClosedProcessIsNeitherWaitedForNorTerminated) {
  auto launched = spawn(child({"exit", "4"}));
  ASSERT_TRUE(launched.ok()) << launched.error().text;
  EXPECT_EQ(launched.value().process.wait(), 4);
  launched.value().process.close();

  Process never_launched;
  for (Process* closed : {&launched.value().process, &never_launched}) {
    ASSERT_FALSE(closed->is_open());
    EXPECT_EQ(closed->wait(), std::nullopt);
    closed->terminate();
  }
  // Still here: neither terminate ended this process.
  EXPECT_EQ(exit_code_of({"exit", "0"}), 0);
}

TEST(ProcessTest, DefaultProcessIsClosed) {
  Process process;
  EXPECT_FALSE(process.is_open());
  process.terminate();
  EXPECT_EQ(process.wait(), std::nullopt);
  PipeReader reader;
  char c;
  EXPECT_FALSE(reader.is_open());
  EXPECT_FALSE(reader.read({&c, 1}));
}

TEST(Spawn, BareNameFoundNowhere) {
  auto launched = spawn(Command{"zirorez-no-such-program", {}});
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().text, "program not found");
}

}  // namespace
}  // namespace zirorez::process
