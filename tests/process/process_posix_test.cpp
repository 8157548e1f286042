// Child processes on POSIX, driven against a real helper program
// (child_helper.cpp) so that every check is made from inside the child. The
// cases whose contract is the same on Windows: process_contract_test.cpp.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "contract_child.h"
#include "process/process.h"
#include "process_state.h"

namespace zirorez::process {
namespace {

using contract::read_all;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// Launches real child programs with spawn and judges them by what they print, by the code they
// exit with, or by the error text when the launch fails. Cases that need just the result go
// through run, which launches, drains both output pipes and then waits; cases about timing,
// signals or reaping hold the Child themselves and step through its pipes and Process. Working
// folder, environment, signal settings and standard streams belong to the whole test process, so a
// case that changes them saves the old state and puts it back, or does its work in a death-test
// process. Restoring by hand comes before the first ASSERT, since a failed ASSERT leaves the
// function at once.
const fs::path helper_path = ZIROREZ_CHILD_HELPER;

// What a finished child left behind: both streams in full, and the exit code as Process::wait gave
// it.
struct Outcome {
  std::string out;
  std::string err;
  std::optional<int> exit_code;
};

// Runs `command` to its end, reading both output streams at once so that
// neither pipe can fill up and stall the child.
Result<Outcome> run(const Command& command) {
  // The child's standard input stays open until this function returns, so a command that reads its
  // input to the end would never finish here. Such commands are launched with spawn directly.
  auto launched = spawn(command);
  if (!launched) return launched.error();
  Child& child = launched.value();
  Outcome outcome;
  // The two threads write different members of outcome, so they need no lock; the join below must
  // come before outcome is used or returned.
  std::thread drain([&] { outcome.err = read_all(child.stderr_pipe); });
  outcome.out = read_all(child.stdout_pipe);
  drain.join();
  outcome.exit_code = child.process.wait();
  return outcome;
}

// The first argument picks the helper's mode, such as "argv" or "fds"; the rest are that mode's
// own arguments.
Command helper(std::vector<std::string> arguments) { return {helper_path, std::move(arguments)}; }

// Hex keeps line breaks and invalid UTF-8 inside an argument from blurring where it ends: "found"
// becomes "666f756e64" and a newline, and an empty argument becomes a blank line.
std::string hex_line(std::string_view bytes) { return hex::lower_case(bytes) + "\n"; }

// A final newline adds no empty entry, so "a\nb\n" gives two lines, while blank lines in between
// are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Blocks until `pid` has ended, without reaping it.
void await_exit(long pid) {
  // The child's guard reaps it, so it is watched by a process file
  // descriptor; one that cannot be opened any more has been reaped.
  const int pidfd = ::pidfd_open(static_cast<pid_t>(pid), 0);
  if (pidfd < 0) {
    ASSERT_EQ(errno, ESRCH);
    return;
  }
  pollfd watched{pidfd, POLLIN, 0};
  while (::poll(&watched, 1, -1) < 0) ASSERT_EQ(errno, EINTR);
  ::close(pidfd);
}

// This process's children that have ended unreaped.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> found;
  for (const pid_t pid : test_support::process_ids()) {
    const auto state = test_support::process_state(pid);
    if (state && state->parent == ::getpid() && state->state == 'Z') found.push_back(pid);
  }
  return found;
}

// Whether `pid` is listed at all, an ended, unreaped child included.
bool process_exists(long pid) { return test_support::process_state(pid).has_value(); }

// A fresh folder that lives as long as the object. The process id keeps test programs running side
// by side apart, and the counter keeps folders within one program apart, as in
// "zirorez-process-4711-0" and then "-1".
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("zirorez-process-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload that takes an error code reports failure without throwing, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

  fs::path write_file(const std::string& name, const std::string& content, fs::perms perms) const {
    fs::path file = path_ / name;
    // The temporary stream is closed at the end of this statement. The content is therefore on
    // file before the mode changes, and no open writer is left to make running the file fail with
    // "text file busy".
    std::ofstream(file) << content;
    // This replaces the whole mode, so the result does not depend on the umask the file was
    // created under.
    fs::permissions(file, perms);
    return file;
  }

 private:
  fs::path path_;
};

// Sets or unsets one environment variable for a scope and puts the former state back, including
// "was not set". It keeps the name as a pointer, so the name must outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before set runs, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  // No value removes the variable, while an empty string leaves it set and empty; the two are
  // different states to the code under test.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Mode 0755.
const fs::perms executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                             fs::perms::group_exec | fs::perms::others_exec;
// Mode 0600: readable, but with no execute bit for anyone, so running it is refused even for root.
const fs::perms not_executable = fs::perms::owner_read | fs::perms::owner_write;

// --- Arguments ---------------------------------------------------------------

using ArgumentCase = std::vector<std::string>;

// Each entry is a full argument list. They cover what a launch through a shell or a joined command
// line would change: spaces, quotes, empty arguments, backslashes, line breaks, shell
// metacharacters, leading dashes and bytes that are not UTF-8.
const std::vector<ArgumentCase> argument_cases = {
    {},
    {"plain"},
    {"with space", "  leading and trailing  "},
    {"\"double quoted\"", "'single quoted'", "\"", "unbalanced\"quote"},
    {"", "between empties", ""},
    {"back\\slash\\", "\\\"", "tab\there", "new\nline"},
    {"h\xc3\xa9llo", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x99\x82"},
    {"$HOME", "*", ";", "|", "&&", "`date`", "%PATH%"},
    {"-", "--", "--flag=value", "-x"},
    {"\xff\xfe not UTF-8"},
};

// One hex line for each argument, without program name or mode, so the number of lines checks the
// number of arguments too. {"", "between empties", ""} gives a blank line, one line of hex and
// another blank line; an empty list gives an empty text.
std::string expected_echo(const ArgumentCase& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += hex_line(argument);
  return text;
}

// "argv" echoes main's own argv; "arguments" echoes what the child reads
// back through process::arguments(), so both ends are checked.
class ArgumentsTest : public testing::TestWithParam<std::tuple<std::string, ArgumentCase>> {};

TEST_P(ArgumentsTest, ReachTheChildExactly) {
  const auto& [mode, arguments] = GetParam();
  // The mode travels as the first argument and is not part of the expected echo.
  std::vector<std::string> command = {mode};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto outcome = run(helper(command));
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome.value().out, expected_echo(arguments));
  EXPECT_EQ(outcome.value().exit_code, 0);
}

// Two modes times ten argument lists make twenty tests.
INSTANTIATE_TEST_SUITE_P(Table, ArgumentsTest,
                         testing::Combine(testing::Values("argv", "arguments"),
                                          testing::ValuesIn(argument_cases)));

// --- Standard streams --------------------------------------------------------

TEST(SpawnTest, BothOutputStreamsCarryMegabytes) {
  // Four mebibytes, 4 << 20 = 4194304 bytes, on each stream are far more than a pipe holds by
  // default, so the child finishes only if both streams are drained together.
  auto outcome = run(helper({"spew", "4"}));
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome.value().out.size(), 4u << 20);
  EXPECT_EQ(outcome.value().err.size(), 4u << 20);
  // No byte other than 'x' may appear, so lost bytes show up in the sizes and foreign ones here.
  EXPECT_EQ(outcome.value().out.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(outcome.value().exit_code, 0);
}

TEST(SpawnTest, StandardInputStaysOpenAndSilentUntilClosed) {
  auto launched = spawn(helper({"stdin"}));
  ASSERT_TRUE(launched) << launched.error().text;
  Child& child = launched.value();
  std::string seen;
  char c;
  // Reading byte by byte stops exactly after the first line. Reading to the end would block here,
  // as the child keeps its output open while it waits for input.
  while (seen.empty() || seen.back() != '\n') {
    auto count = child.stdout_pipe.read({&c, 1});
    // A count of 0 means the child closed its output early; failing on it keeps the loop from
    // spinning forever.
    ASSERT_TRUE(count && count.value() == 1);
    seen += c;
  }
  EXPECT_EQ(seen, "open\n");
  EXPECT_TRUE(child.stdin_pipe.is_open());
  // Closing the last write end is what gives the child its end of input, so the "eof" line can
  // come only after this.
  child.stdin_pipe.close();
  EXPECT_FALSE(child.stdin_pipe.is_open());
  EXPECT_EQ(read_all(child.stdout_pipe), "eof 0\n");
  EXPECT_EQ(child.process.wait(), 0);
}

TEST(SpawnTest, OnlyTheThreePipesReachTheChild) {
  // Descriptors opened without close-on-exec, as a toolkit thread might.
  int leaky_file = ::open("/dev/null", O_RDONLY);
  // Plain pipe sets no close-on-exec flag, so both ends would pass into a child unless the launch
  // keeps them out.
  int leaky_pipe[2];
  ASSERT_GE(leaky_file, 0);
  ASSERT_EQ(::pipe(leaky_pipe), 0);

  auto outcome = run(helper({"fds"}));
  ::close(leaky_file);
  ::close(leaky_pipe[0]);
  ::close(leaky_pipe[1]);
  // Checked after the descriptors are closed, so a failure here leaves none open for later tests.
  ASSERT_TRUE(outcome) << outcome.error().text;
  auto lines = lines_of(outcome.value().out);
  // The listing has one line for each open descriptor, so a leaked one would show up as a fourth
  // line.
  ASSERT_EQ(lines.size(), 3u) << outcome.value().out;
  std::set<std::string> own_pipes;
  for (int fd = 0; fd < 3; ++fd) {
    std::string prefix = std::to_string(fd) + " pipe:[";
    EXPECT_THAT(lines[static_cast<std::size_t>(fd)], StartsWith(prefix));
    // Dropping the digit and the space leaves "pipe:[...]", which names the pipe itself; two
    // streams sharing one pipe would collapse into a single set entry.
    own_pipes.insert(lines[static_cast<std::size_t>(fd)].substr(2));
  }
  EXPECT_EQ(own_pipes.size(), 3u) << "each stream has a pipe of its own";
}

TEST(SpawnTest, ConcurrentLaunchesKeepTheirPipesToThemselves) {
  // Another launch's pipes are open in this process while each child
  // starts; none of them may reach it.
  std::vector<std::string> listings(4 * 8);
  // Four threads launch eight children each, 32 in all, so that launches overlap.
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&listings, t] {
      for (std::size_t i = 0; i < 8; ++i) {
        auto outcome = run(helper({"fds"}));
        // Each launch writes a slot of its own (t = 2, i = 3 gives 19), so no lock is needed. An
        // error text is stored in place of a listing and then fails the comparison below.
        listings[t * 8 + i] = outcome ? outcome.value().out : outcome.error().text;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& listing : listings) {
    EXPECT_THAT(lines_of(listing), ElementsAre(StartsWith("0 pipe:["), StartsWith("1 pipe:["),
                                               StartsWith("2 pipe:[")));
  }
}

TEST(SpawnTest, WorksWhenTheShellsOwnStandardStreamsAreClosed) {
  // New pipes then land on 0, 1 and 2 and must not overwrite one another.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a separate process, so closing the standard streams does not touch the test
  // runner. Its verdict comes back through the exit status alone, which is why it gathers a bool
  // and does not use EXPECT.
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        ::close(2);
        auto outcome = run(helper({"fds"}));
        bool right = outcome && outcome.value().exit_code == 0;
        if (right) {
          auto lines = lines_of(outcome.value().out);
          right = lines.size() == 3;
          // The size check above has to hold before lines is indexed; the loop condition sees to
          // that and stops at the first mismatch.
          for (std::size_t fd = 0; right && fd < 3; ++fd) {
            right = lines[fd].starts_with(std::to_string(fd) + " pipe:[");
          }
        }
        std::_Exit(right ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SpawnTest, InheritsWorkingFolderAndEnvironment) {
  TempDir folder;
  fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  ScopedEnv mark("ZIROREZ_PROCESS_TEST_MARK", "mark \xe2\x9c\x93 here");
  auto cwd = run(helper({"cwd"}));
  auto env = run(helper({"env", "ZIROREZ_PROCESS_TEST_MARK"}));
  // Restored before the checks, and before TempDir removes the folder this process would otherwise
  // still be working in.
  fs::current_path(previous);
  ASSERT_TRUE(cwd) << cwd.error().text;
  ASSERT_TRUE(env) << env.error().text;
  // The temporary folder may be reached through a symbolic link, while the child reports the
  // resolved path.
  EXPECT_EQ(cwd.value().out, fs::canonical(folder.path()).string() + "\n");
  EXPECT_EQ(env.value().out, "mark \xe2\x9c\x93 here\n");
}

TEST(SpawnTest, ChildStartsWithDefaultSignalsAndEmptyMask) {
  struct sigaction ignore {
  }, old_pipe{}, old_usr2{};
  // An ignored signal stays ignored across exec, unlike one with a handler, which exec resets. The
  // signal mask is inherited too, so both have to be reset by the launch.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGUSR2, &ignore, &old_usr2);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  auto outcome = run(helper({"signals"}));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().text;
  // An empty listing is the passing result; the test's own settings are already restored by now,
  // whatever the outcome.
  EXPECT_EQ(outcome.value().out, "");
}

// --- Finding the program -----------------------------------------------------

struct LookupCase {
  // Becomes part of the test's name, so only letters, digits and underscores will do.
  const char* name;
  // What each PATH entry holds under the program's name: "helper", "plain"
  // (a file that may not be run), "folder", "broken" (a script whose
  // interpreter is missing), "nothing", "" for an empty entry, or "here" for
  // an empty entry while the working folder holds the helper.
  std::vector<std::string> entries;
  const char* expected_error;  // nullptr: the helper runs
};

// A file that may not run does not end the search, but it is remembered: {"nothing", "plain"}
// gives "Permission denied", not "program not found". A script that is found but whose interpreter
// is missing reports the system's own error.
const LookupCase lookup_cases[] = {
    {"FoundInOnlyEntry", {"helper"}, nullptr},
    {"FoundAfterMissingEntries", {"nothing", "nothing", "helper"}, nullptr},
    {"SkipsFileThatMayNotRun", {"plain", "helper"}, nullptr},
    {"SkipsFolder", {"folder", "helper"}, nullptr},
    {"FirstRunnableWins", {"helper", "broken"}, nullptr},
    {"FoundNowhere", {"nothing", "nothing"}, "program not found"},
    {"EmptyEntryIsTheWorkingFolder", {"nothing", "here"}, nullptr},
    {"EmptyEntryWithoutTheProgram", {""}, "program not found"},
    {"OnlyFileThatMayNotRun", {"nothing", "plain"}, "Permission denied (os error 13)"},
    {"OnlyFolder", {"folder"}, "Permission denied (os error 13)"},
    {"InterpreterMissingIsNotNotFound", {"broken"}, "No such file or directory (os error 2)"},
};

class LookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, SearchesPathLikeExecvp) {
  const LookupCase& test_case = GetParam();
  const std::string name = "zirorez-lookup-helper";
  // Built at its final size, so the folders are never moved or copied and each is removed once.
  std::vector<TempDir> dirs(test_case.entries.size());
  std::string path;
  fs::path working_folder = fs::current_path();
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    // "nothing" matches none of the branches below: its folder is listed in PATH but stays empty.
    const std::string& entry = test_case.entries[i];
    const fs::path target = dirs[i].path() / name;
    if (entry == "helper" || entry == "here") fs::copy_file(helper_path, target);
    if (entry == "plain") dirs[i].write_file(name, "echo should not run\n", not_executable);
    if (entry == "folder") fs::create_directory(target);
    if (entry == "broken") dirs[i].write_file(name, "#!/nonexistent/interpreter\n", executable);
    // The separator goes in even when the entry after it is empty. {"nothing", "here"} gives
    // "<folder>:", whose trailing colon is an empty entry, meaning the working folder.
    if (i > 0) path += ":";
    if (entry == "here") working_folder = dirs[i].path();
    path += entry.empty() || entry == "here" ? "" : dirs[i].path().string();
  }
  ScopedEnv path_variable("PATH", path);
  fs::path previous = fs::current_path();
  fs::current_path(working_folder);
  // The name has no slash, so it is looked up in PATH and not taken as a path. Both PATH and the
  // working folder must already be in place here.
  auto outcome = run({name, {"argv", "found"}});
  fs::current_path(previous);
  if (test_case.expected_error == nullptr) {
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome.value().out, hex_line("found"));
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, test_case.expected_error);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LookupTest, testing::ValuesIn(lookup_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SpawnTest, BareNameRunsFromRealPath) {
  // With "sh -c", the first argument after the script becomes $0 and the next $1. printf repeats
  // its format for each, giving "zero|one two|" with the inner space intact.
  auto outcome = run({"sh", {"-c", "printf '%s|' \"$0\" \"$1\"", "zero", "one two"}});
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome.value().out, "zero|one two|");
}

TEST(SpawnTest, ScriptWithoutInterpreterLineRunsUnderTheShell) {
  TempDir dir;
  // Without a "#!" line the kernel refuses the file with ENOEXEC, so it runs only if the launch
  // falls back to the shell, as execvp does.
  fs::path script = dir.write_file("script", "printf '%s,' \"$@\"\n", executable);
  auto outcome = run({script, {"a b", "c"}});
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_EQ(outcome.value().out, "a b,c,");
}

struct LaunchErrorCase {
  const char* name;
  std::string program;  // "{dir}" stands for a fresh temporary folder
  std::vector<std::string> arguments;
  const char* expected_error;
};

// The strings with a NUL are built with an explicit length (3 and 9), since a plain literal would
// end at the NUL. The numbers in the error texts are Linux errno values.
const LaunchErrorCase launch_error_cases[] = {
    {"BareNameFoundNowhere", "zirorez-no-such-program-anywhere", {}, "program not found"},
    {"EmptyName", "", {}, "program not found"},
    {"MissingAbsolutePath",
     "/nonexistent-zirorez-folder/program",
     {},
     "No such file or directory (os error 2)"},
    {"MissingRelativePath",
     "./zirorez-no-such-program",
     {},
     "No such file or directory (os error 2)"},
    {"MissingFolderInPath", "{dir}/missing/program", {}, "No such file or directory (os error 2)"},
    {"FileInPlaceOfFolder", "{dir}/plain/program", {}, "Not a directory (os error 20)"},
    {"Folder", "{dir}", {}, "Permission denied (os error 13)"},
    {"FileThatMayNotRun", "{dir}/plain", {}, "Permission denied (os error 13)"},
    {"InterpreterMissing", "{dir}/broken", {}, "No such file or directory (os error 2)"},
    {"NulInArgument",
     ZIROREZ_CHILD_HELPER,
     {"argv", std::string("a\0b", 3)},
     "an argument contains a NUL character"},
    {"NulInProgram",
     std::string("zirorez\0x", 9),
     {},
     "the program's name contains a NUL character"},
};

class LaunchErrorTest : public testing::TestWithParam<LaunchErrorCase> {};

TEST_P(LaunchErrorTest, ReportsTheReason) {
  const LaunchErrorCase& test_case = GetParam();
  TempDir dir;
  // Both files are made for all cases, so a table row needs only a path such as "{dir}/plain".
  dir.write_file("plain", "echo should not run\n", not_executable);
  dir.write_file("broken", "#!/nonexistent/interpreter\n", executable);
  std::string program = test_case.program;
  // Replaces the five characters of "{dir}", so "{dir}/plain/program" becomes a path that passes
  // through a regular file.
  if (auto at = program.find("{dir}"); at != std::string::npos) {
    program.replace(at, 5, dir.path().string());
  }
  // spawn itself must fail: an error met while starting the program has to come back here, not as
  // an exit code of a child that seemed to start.
  auto launched = spawn({program, test_case.arguments});
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().text, test_case.expected_error);
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchErrorTest, testing::ValuesIn(launch_error_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Ending the child --------------------------------------------------------

TEST(ProcessTest, TerminateKillsALiveChild) {
  auto launched = spawn(helper({"sleep"}));
  ASSERT_TRUE(launched) << launched.error().text;
  Process& process = launched.value().process;
  ASSERT_TRUE(process.is_open());
  // Noted while the child is unreaped, to look the process up by number afterwards.
  long pid = process.id();
  process.terminate();
  // A child killed by a signal reports 128 plus the signal's number, as shells do: 128 + 9 = 137
  // for SIGKILL.
  EXPECT_EQ(process.wait(), 128 + SIGKILL);
  EXPECT_FALSE(process_exists(pid));
  // Once reaped the answer stays, and terminating again does nothing.
  process.terminate();
  EXPECT_EQ(process.wait(), 128 + SIGKILL);
  EXPECT_EQ(read_all(launched.value().stdout_pipe), "");
  process.close();
  EXPECT_FALSE(process.is_open());
}

// Written from a signal handler and read by the test thread, hence atomic.
std::atomic<int> interruptions{0};

// Signals without SA_RESTART make blocking calls fail with EINTR; read and
// wait must carry on.
TEST(ProcessTest, InterruptedReadAndWaitCarryOn) {
  struct sigaction count_it {
  }, previous{};
  count_it.sa_handler = [](int) { interruptions.fetch_add(1); };
  count_it.sa_flags = 0;
  interruptions = 0;
  ::sigaction(SIGUSR1, &count_it, &previous);

  auto launched = spawn(helper({"sleep"}));
  ASSERT_TRUE(launched) << launched.error().text;
  Child& child = launched.value();
  // A value no successful read leaves behind, so the final check for "" also proves that the
  // reader stored its result.
  std::string output = "unset";
  std::optional<int> code;
  std::thread reader([&] { output = read_all(child.stdout_pipe); });
  std::thread waiter([&] { code = child.process.wait(); });
  // Each signal is handled before the next is sent, as signals of one kind
  // do not queue; the pauses let the threads go back into their calls.
  auto interrupt = [](std::thread& thread) {
    // The count is taken before the signal is sent; waiting for it to change proves that the
    // handler ran in the target thread.
    int before = interruptions.load();
    ::pthread_kill(thread.native_handle(), SIGUSR1);
    while (interruptions.load() == before) std::this_thread::yield();
  };
  for (int i = 0; i < 20; ++i) {
    interrupt(reader);
    interrupt(waiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(static_cast<pid_t>(child.process.id()), SIGKILL);
  // Both threads end only once the child is dead. They are joined before the old signal handling
  // returns, so no late SIGUSR1 can meet the default action, which would end the process.
  reader.join();
  waiter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  // Twenty rounds with one signal to each of two threads make 40, so none was merged or lost.
  EXPECT_EQ(interruptions.load(), 40);
  EXPECT_EQ(output, "");
  EXPECT_EQ(code, 128 + SIGKILL);
}

class ExitCodeTest : public testing::TestWithParam<int> {};

TEST_P(ExitCodeTest, TerminateAfterTheChildEndedKeepsItsOwnCode) {
  const int code = GetParam();
  auto launched = spawn(helper({"exit", std::to_string(code)}));
  ASSERT_TRUE(launched) << launched.error().text;
  Process& process = launched.value().process;
  // The child has ended but is not reaped, so its exit status is settled before terminate is
  // called; the kill must not replace it.
  await_exit(process.id());
  process.terminate();
  EXPECT_EQ(process.wait(), code);
}

// 0 and 255 are the ends of the range an exit status can carry.
INSTANTIATE_TEST_SUITE_P(Table, ExitCodeTest, testing::Values(0, 1, 3, 42, 255));

// The guard reaps the child when it ends; closing the process reaps the
// guard, at once or once it has ended the child's tree.
TEST(ProcessTest, ClosingAnEndedChildLeavesNoZombie) {
  auto launched = spawn(helper({"exit", "0"}));
  ASSERT_TRUE(launched) << launched.error().text;
  long pid = launched.value().process.id();
  await_exit(pid);
  launched.value().process.close();
  for (int i = 0; i < 300 && !zombie_children().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(zombie_children(), testing::IsEmpty());
  EXPECT_FALSE(process_exists(pid));
}

TEST(ProcessTest, ClosingALiveChildLeavesItRunningAndStillReapsIt) {
  auto launched = spawn(helper({"stdin"}));
  ASSERT_TRUE(launched) << launched.error().text;
  Child& child = launched.value();
  long pid = child.process.id();
  { Process dropped = std::move(child.process); }
  // The Process moved into the inner scope is gone by now, and the one moved from holds nothing.
  EXPECT_FALSE(child.process.is_open());
  char c;
  auto first = child.stdout_pipe.read({&c, 1});
  ASSERT_TRUE(first && first.value() == 1) << "the child kept running";
  // End of input lets the child finish by itself, and reading its output to the end follows it
  // there.
  child.stdin_pipe.close();
  read_all(child.stdout_pipe);
  // The background reaper takes it once it ends; this bound is generous and
  // only keeps a fault from hanging the run.
  for (int i = 0; i < 3000 && process_exists(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An unreaped child would still be listed, so this checks the reaping and not just the end.
  EXPECT_FALSE(process_exists(pid));
}

// --- Tied to this process ----------------------------------------------------

// Waits until `pid` has ended; false if it still runs after a bound that
// only keeps a fault from hanging the run.
bool ends(long pid) {
  // At most 1000 pauses of 10 ms, about 10 seconds. The state is read afresh after the loop, so an
  // end during the last pause still counts.
  for (int i = 0; i < 1000 && test_support::is_running(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !test_support::is_running(pid);
}

// Takes one byte at a time and so leaves whatever follows the line in the pipe. End of stream or a
// failed read returns what has arrived so far, so an empty result can mean that no line came.
std::string read_line(PipeReader& pipe) {
  std::string line;
  char c;
  while (true) {
    auto count = pipe.read({&c, 1});
    if (!count || count.value() == 0 || c == '\n') return line;
    line += c;
  }
}

// --- The child's tree --------------------------------------------------------

Command with_grace(Command command, std::chrono::milliseconds grace) {
  command.stop_grace = grace;
  return command;
}

// The ids on one line of the child's output.
std::vector<long> ids_on_a_line(PipeReader& pipe) {
  std::istringstream line(read_line(pipe));
  std::vector<long> ids;
  for (long id; line >> id;) ids.push_back(id);
  return ids;
}

// Stopping ends the child, its worker and a helper that left its process
// group and session, and reaps them all, by the time `stop` returns.
TEST(TreeTest, StopEndsAndReapsTheWholeTree) {
  auto launched = spawn(with_grace(helper({"tree"}), std::chrono::seconds(2)));
  ASSERT_TRUE(launched) << launched.error().text;
  Child& child = launched.value();
  std::vector<long> tree = ids_on_a_line(child.stdout_pipe);
  ASSERT_EQ(tree.size(), 2u) << "the helper did not start its tree";
  tree.push_back(child.process.id());
  for (const long pid : tree) ASSERT_TRUE(test_support::is_running(pid)) << pid;
  child.process.stop();
  for (const long pid : tree) EXPECT_FALSE(process_exists(pid)) << pid << " is left";
  // Asked first: the default action of SIGTERM ended it.
  EXPECT_EQ(child.process.wait(), 128 + SIGTERM);
  EXPECT_EQ(read_all(child.stdout_pipe), "");
}

struct StopCase {
  const char* name;
  const char* mode;
  std::string output;
  int code;
};

const StopCase stop_cases[] = {
    {"handles_the_request", "graceful", "asked to stop", 0},
    {"ignores_the_request", "stubborn", "", 128 + SIGKILL},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public testing::TestWithParam<StopCase> {};

// The request comes first; what ignores it is ended once the grace is over.
TEST_P(StopTest, AsksThenEnds) {
  const StopCase& c = GetParam();
  const auto grace = std::chrono::milliseconds(500);
  auto launched = spawn(with_grace(helper({c.mode}), grace));
  ASSERT_TRUE(launched) << launched.error().text;
  Child& child = launched.value();
  ASSERT_EQ(read_line(child.stdout_pipe), "ready");
  const auto began = std::chrono::steady_clock::now();
  child.process.stop();
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_FALSE(process_exists(child.process.id()));
  EXPECT_EQ(child.process.wait(), c.code);
  EXPECT_EQ(read_all(child.stdout_pipe), c.output);
  std::printf(
      "  stop took %lld ms with a grace of %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
      static_cast<long long>(grace.count()));
}

INSTANTIATE_TEST_SUITE_P(Table, StopTest, testing::ValuesIn(stop_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A child that ends by itself is seen to end at once, though a helper it
// left holds its output open; the helper is ended then, which ends the
// output.
TEST(TreeTest, WhatAnEndedChildLeftIsEnded) {
  auto launched = spawn(with_grace(helper({"leave-helper"}), std::chrono::seconds(1)));
  ASSERT_TRUE(launched) << launched.error().text;
  Child& child = launched.value();
  auto watch = child.process.watch();
  ASSERT_TRUE(watch) << watch.error().text;
  EXPECT_TRUE(watch.value().wait());
  EXPECT_EQ(child.process.wait(), 5);
  EXPECT_EQ(read_all(child.stdout_pipe), "");
}

// --- Watching for the end ---------------------------------------------------

struct EndingCase {
  const char* name;
  std::vector<std::string> helper_arguments;
  // Who ends the child: nobody, its owner through Process::terminate, or a plain kill that
  // bypasses the Process.
  enum class How { by_itself, terminate, outside_kill } how;
  int code;
};

// The two kinds of kill use different signals and so differ in their codes: 128 + 9 = 137 from
// terminate, 128 + 15 = 143 from outside.
const EndingCase ending_cases[] = {
    {"exits_by_itself", {"exit", "3"}, EndingCase::How::by_itself, 3},
    {"terminated_by_its_owner", {"sleep"}, EndingCase::How::terminate, 128 + SIGKILL},
    {"killed_from_outside", {"sleep"}, EndingCase::How::outside_kill, 128 + SIGTERM},
};

// Found by GoogleTest through the argument's type, so failures print the case's name and not its
// raw bytes.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class ExitWatchTest : public testing::TestWithParam<EndingCase> {};

// The watch returns once the process has ended, on its own thread, and
// leaves the exit code to the process's owner.
TEST_P(ExitWatchTest, ReturnsWhenTheProcessEndsAndLeavesItsCode) {
  const EndingCase& c = GetParam();
  auto launched = spawn(helper(c.helper_arguments));
  ASSERT_TRUE(launched) << launched.error().text;
  Process& process = launched.value().process;
  auto watch = process.watch();
  ASSERT_TRUE(watch) << watch.error().text;
  std::atomic<bool> returned{false};
  std::thread watcher([&] {
    EXPECT_TRUE(watch.value().wait());
    returned = true;
  });
  if (c.how == EndingCase::How::terminate) process.terminate();
  if (c.how == EndingCase::How::outside_kill) ::kill(static_cast<pid_t>(process.id()), SIGTERM);
  watcher.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(test_support::is_running(process.id()));
  EXPECT_EQ(process.wait(), c.code);
  // Once ended, it answers at once, also after the process is reaped.
  EXPECT_TRUE(watch.value().wait());
}

INSTANTIATE_TEST_SUITE_P(Table, ExitWatchTest, testing::ValuesIn(ending_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Once a process is reaped its id may be given to another program. A
// Process that holds the ended one's process file descriptor and the id of
// a live process, as after such a reuse, must not reach the live one.
TEST(ProcessTest, TerminateReachesTheProcessHeldNotTheId) {
  auto first = spawn(helper({"sleep"}));
  ASSERT_TRUE(first) << first.error().text;
  // Opened while the first child is unreaped, because until then its id cannot pass to another
  // process.
  const int held = ::pidfd_open(static_cast<pid_t>(first.value().process.id()), 0);
  ASSERT_GE(held, 0);
  first.value().process.terminate();
  ASSERT_EQ(first.value().process.wait(), 128 + SIGKILL);
  auto second = spawn(helper({"sleep"}));
  ASSERT_TRUE(second) << second.error().text;
  const long live = second.value().process.id();
  {
    // Pairs the living child's id with the ended child's descriptor: signalling by id would kill
    // the second child, signalling by descriptor finds nobody.
    Process reused(live, held);
    reused.terminate();
    // Gives a misdirected signal time to take effect before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(test_support::is_running(live)) << "a signal for the ended process reached another";
    // The second child is ended and reaped through its real owner before reused, which carries the
    // same id, is destroyed.
    second.value().process.terminate();
    EXPECT_EQ(second.value().process.wait(), 128 + SIGKILL);
  }
}

// A process that spawned a child (the helper's "parent" mode) and is then
// killed, as a shell may be killed or crash: its child does not outlive it.
TEST(ProcessTest, ChildEndsWhenTheProcessThatStartedItIsKilled) {
  auto launched = spawn(helper({"parent"}));
  ASSERT_TRUE(launched) << launched.error().text;
  Child& parent = launched.value();
  const std::string line = read_line(parent.stdout_pipe);
  ASSERT_FALSE(line.empty()) << "the helper started no child";
  // The helper's first line of output is the id of the child it started.
  const long grandchild = std::stol(line);
  ASSERT_TRUE(test_support::is_running(grandchild));
  parent.process.terminate();
  EXPECT_EQ(parent.process.wait(), 128 + SIGKILL);
  // The grandchild is not a child of this process and cannot be waited for, so its state is
  // polled. The result is kept first, so that a survivor can be killed before the test fails.
  const bool ended = ends(grandchild);
  if (!ended) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  EXPECT_TRUE(ended) << "the child outlived the process that started it";
}

// The tie is to the process, not to the thread that called spawn: a child
// started from a thread that has ended since runs on.
TEST(ProcessTest, ChildOutlivesTheThreadThatStartedIt) {
  // Filled in by the thread and read after the join, hence the optional. On Linux a parent-death
  // signal follows the thread that created the child, not the whole process, which is the
  // difference this case tests.
  std::optional<Result<Child>> launched;
  pid_t thread_id = 0;
  std::thread([&] {
    thread_id = ::gettid();
    launched.emplace(spawn(helper({"stdin"})));
  }).join();
  ASSERT_TRUE(*launched) << launched->error().text;
  // The thread is gone from the process once its entry is.
  const fs::path entry = "/proc/self/task/" + std::to_string(thread_id);
  // A join can return slightly before the kernel drops the thread's entry, hence the polling, for
  // about 10 seconds at most.
  for (int i = 0; i < 1000 && fs::exists(entry); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(fs::exists(entry));
  // It still answers: it reads its input to the end and exits by itself.
  Child& child = launched->value();
  child.stdin_pipe.close();
  // Only the end is compared, because the helper's "open" line comes first in the same stream.
  EXPECT_THAT(read_all(child.stdout_pipe), EndsWith("eof 0\n"));
  EXPECT_EQ(child.process.wait(), 0);
}

// --- This process ------------------------------------------------------------

struct VariableCase {
  const char* name;
  std::optional<std::string> value;     // what the environment holds
  std::optional<std::string> expected;  // what environment_variable gives
};

// Set but empty stays distinct from unset. The last three values are not valid UTF-8: a lone
// Latin-1 byte, an encoded surrogate (U+D800) and a three-byte character cut after two bytes; they
// are given as absent, not repaired.
const VariableCase variable_cases[] = {
    {"ZIROREZ_TEST_UNSET", std::nullopt, std::nullopt},
    {"ZIROREZ_TEST_EMPTY", "", ""},
    {"ZIROREZ_TEST_ASCII", "C:\\backend --port 0", "C:\\backend --port 0"},
    {"ZIROREZ_TEST_UNICODE", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x99\x82",
     "\xc3\xa9t\xc3\xa9 \xf0\x9f\x99\x82"},
    {"ZIROREZ_TEST_LATIN1", "caf\xe9", std::nullopt},
    {"ZIROREZ_TEST_SURROGATE", "\xed\xa0\x80", std::nullopt},
    {"ZIROREZ_TEST_TRUNCATED", "ok \xe2\x9c", std::nullopt},
};

class EnvironmentVariableTest : public testing::TestWithParam<VariableCase> {};

TEST_P(EnvironmentVariableTest, GivesValidUnicodeOnly) {
  const VariableCase& test_case = GetParam();
  ScopedEnv variable(test_case.name, test_case.value);
  EXPECT_EQ(environment_variable(test_case.name), test_case.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, EnvironmentVariableTest, testing::ValuesIn(variable_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvironmentVariableTest, NamesThatCannotBeVariablesAreAbsent) {
  ScopedEnv variable("ZIROREZ_TEST_A", "B=C");
  EXPECT_EQ(environment_variable("ZIROREZ_TEST_A"), "B=C");
  // The environment holds "ZIROREZ_TEST_A=B=C", so a bare prefix match on "ZIROREZ_TEST_A=B"
  // followed by '=' would wrongly answer "C".
  EXPECT_EQ(environment_variable("ZIROREZ_TEST_A=B"), std::nullopt);
  EXPECT_EQ(environment_variable(""), std::nullopt);
  // The length 16 is 14 letters and underscores, the NUL and the 'x'. A lookup that stopped at the
  // NUL would find the variable set above.
  EXPECT_EQ(environment_variable(std::string_view("ZIROREZ_TEST_A\0x", 16)), std::nullopt);
}

TEST(ThisProcessTest, ExecutableDirIsTheFolderOfTheRunningProgram) {
  TempDir dir;
  fs::path copy = dir.path() / "copied helper";
  fs::copy_file(helper_path, copy);
  // The same program run from two folders must give two answers, so the result follows the running
  // file and not a fixed path; the copy's name also has a space in it.
  for (const fs::path& program : {helper_path, copy}) {
    auto outcome = run({program, {"exe-dir"}});
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome.value().out, fs::canonical(program).parent_path().string() + "\n");
  }
  EXPECT_EQ(executable_suffix(), "");
}

}  // namespace

// The helper program for the shared contract cases (contract_child.h).
namespace contract {

Command child(std::vector<std::string> arguments) { return helper(std::move(arguments)); }

// 137, the code that Process::wait gives after terminate on POSIX.
const int terminated_exit_code = 128 + SIGKILL;

}  // namespace contract
}  // namespace zirorez::process
