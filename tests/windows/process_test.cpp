// Launching child processes on Windows, seen from both sides: the shell's
// spawn and the child's own view of its arguments, console and handles. The
// cases whose contract is the same on POSIX:
// tests/process/process_contract_test.cpp.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/wide_win32.h"
#include "contract_child.h"
#include "process/process.h"
#include "raw_child.h"

namespace zirorez::process {
namespace {

using contract::read_all;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::filesystem::path child_program() {
  return executable_dir().value() / "zirorez_test_child.exe";
}

// Runs the test child with `arguments`, returns its standard output and
// exit code.
struct Ran {
  std::string output;
  std::optional<int> exit_code;
};
Ran run_child(std::vector<std::string> arguments) {
  auto child = spawn(Command{child_program(), std::move(arguments)});
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text);
  if (!child.ok()) return {};
  child.value().stdin_pipe.close();
  Ran ran;
  ran.output = read_all(child.value().stdout_pipe);
  ran.exit_code = child.value().process.wait();
  return ran;
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> words;
};

class ArgumentsReachChild : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentsReachChild, ExactlyAsGiven) {
  std::vector<std::string> arguments{"args"};
  arguments.insert(arguments.end(), GetParam().words.begin(), GetParam().words.end());
  const Ran ran = run_child(arguments);
  const std::vector<std::string> received = split_at_zero(ran.output);

  // The child's process layer and its C runtime both split the line.
  std::vector<std::string> expected = GetParam().words;
  expected.push_back("--crt--");
  expected.insert(expected.end(), GetParam().words.begin(), GetParam().words.end());
  EXPECT_EQ(received, expected);
  EXPECT_EQ(ran.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ArgumentsReachChild,
    ::testing::Values(
        ArgumentCase{"plain", {"one", "two"}},
        ArgumentCase{"spaces", {"with space", "  leading and trailing  ", "tab\there"}},
        ArgumentCase{"empty", {"", "between", ""}},
        ArgumentCase{"quotes", {"\"", "say \"hi\"", "\"\"", "a\"b"}},
        ArgumentCase{"backslashes", {"C:\\path\\", "a\\\\b", "\\\"", "trailing\\\\", "\\"}},
        ArgumentCase{"backslash then space", {"C:\\Program Files\\", "x \\ y"}},
        ArgumentCase{"non-ASCII",
                     {"Gr\xc3\xbc\xc3\x9f"
                      "e",
                      "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80"}},
        ArgumentCase{"options", {"--flag=value with space", "-x", "/y"}}),
    [](const auto& param_info) {
      std::string name = param_info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(Spawn, StandardStreamsArePipes) { EXPECT_EQ(run_child({"streams"}).output, "pipe pipe pipe"); }

TEST(Spawn, ChildHasNoConsoleWindow) {
  EXPECT_EQ(run_child({"console"}).output, "no console window");
}

// A console program started by a process that has a console window shares
// that window unless it is started without one.
TEST(Spawn, ChildHasNoConsoleWindowEvenWhenTheShellHasOne) {
  const HANDLE streams[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                            GetStdHandle(STD_ERROR_HANDLE)};
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  ASSERT_NE(GetConsoleWindow(), nullptr);

  // Without CREATE_NO_WINDOW the child sees this process's console window.
  const std::string plain = run_raw(L"\"" + test_child_program() + L"\" console", 0);

  const std::string spawned = run_child({"console"}).output;

  FreeConsole();
  SetStdHandle(STD_INPUT_HANDLE, streams[0]);
  SetStdHandle(STD_OUTPUT_HANDLE, streams[1]);
  SetStdHandle(STD_ERROR_HANDLE, streams[2]);
  EXPECT_EQ(plain, "console window");
  EXPECT_EQ(spawned, "no console window");
}

TEST(Spawn, ChildKeepsWorkingFolderAndEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZIROREZ_TEST_INHERITED", L"inherited \u00e9"));
  EXPECT_EQ(run_child({"env", "ZIROREZ_TEST_INHERITED"}).output, "set:inherited \xc3\xa9");
  SetEnvironmentVariableW(L"ZIROREZ_TEST_INHERITED", nullptr);

  wchar_t folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  EXPECT_EQ(run_child({"cwd"}).output, wide::to_utf8_lossy(std::wstring(folder, length)));
}

TEST(Spawn, OnlyThePipesAreInherited) {
  // An inheritable handle of the shell's must not reach the child.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  EXPECT_EQ(run_child({"handle", value}).output, "not open");
  CloseHandle(event);
}

TEST(Spawn, TerminateEndsTheChildWithExitCodeOne) {
  auto child = spawn(Command{child_program(), {"ready-then-wait"}});
  ASSERT_TRUE(child.ok()) << child.error().text;
  char buffer[64];
  auto count = child.value().stdout_pipe.read(buffer);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(std::string(buffer, count.value()), "ZIROREZ_READY http://127.0.0.1:1/\n");

  child.value().process.terminate();
  child.value().stdin_pipe.close();
  EXPECT_EQ(child.value().process.wait(), 1);
  // Its output ends once it is gone.
  EXPECT_EQ(read_all(child.value().stdout_pipe), "");
  child.value().process.close();
  EXPECT_FALSE(child.value().process.is_open());
}

// A process that started a child and is then killed, as a shell may be
// killed or crash: the child does not outlive it.
TEST(Spawn, ChildEndsWhenTheProcessThatStartedItIsKilled) {
  auto parent = spawn(Command{child_program(), {"parent"}});
  ASSERT_TRUE(parent.ok()) << parent.error().text;
  std::string line;
  char c;
  while (true) {
    auto count = parent.value().stdout_pipe.read({&c, 1});
    if (!count.ok() || count.value() == 0 || c == '\n') break;
    line += c;
  }
  ASSERT_FALSE(line.empty()) << "the helper started no child";
  const DWORD child_id = static_cast<DWORD>(std::stoul(line));
  HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_id);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  parent.value().process.terminate();
  EXPECT_EQ(parent.value().process.wait(), 1);
  // A bound that only keeps a fault from hanging the run.
  const bool ended = WaitForSingleObject(child, 10000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(child, 1);
  CloseHandle(child);
  EXPECT_TRUE(ended) << "the child outlived the process that started it";
}

std::string read_line(PipeReader& pipe) {
  std::string line;
  char c;
  while (true) {
    auto count = pipe.read({&c, 1});
    if (!count.ok() || count.value() == 0 || c == '\n') return line;
    line += c;
  }
}

// Whether this runs under Wine, whose ntdll says its version.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The request to stop is CTRL_BREAK to the child's process group; what
// does not end by itself within the grace is terminated (exit code 1).
// This program, like the shell, must have no console of its own to attach
// to the child's.
TEST(Stop, AsksThenEnds) {
  FreeConsole();
  struct Case {
    const char* mode;
    std::string output;
    int code;
  };
  for (const Case& c : {Case{"graceful", "asked to stop", 0}, Case{"stubborn", "", 1}}) {
    SCOPED_TRACE(c.mode);
    if (c.code == 0 && under_wine()) {
      // Wine attaches to the console of a process started without a
      // console window, but its GenerateConsoleCtrlEvent then fails with
      // ERROR_INVALID_HANDLE: the request reaches the child on Windows
      // only, which the stubborn case's end after the grace still covers.
      std::printf("  the request to stop is not delivered under Wine: not checked here\n");
      continue;
    }
    Command command{child_program(), {c.mode}};
    command.stop_grace = std::chrono::milliseconds(1000);
    auto child = spawn(command);
    ASSERT_TRUE(child.ok()) << child.error().text;
    ASSERT_EQ(read_line(child.value().stdout_pipe), "ready");
    child.value().process.stop();
    EXPECT_EQ(child.value().process.wait(), c.code);
    EXPECT_EQ(read_all(child.value().stdout_pipe), c.output);
  }
}

// The child's job allows no breakaway: a grandchild started with
// CREATE_BREAKAWAY_FROM_JOB is refused (access denied), so none can leave
// the tree; one that started all the same would still end with it.
TEST(Stop, NoGrandchildBreaksAwayFromTheJob) {
  auto child = spawn(Command{child_program(), {"breakaway"}});
  ASSERT_TRUE(child.ok()) << child.error().text;
  const std::string line = read_line(child.value().stdout_pipe);
  EXPECT_EQ(line, "refused " + std::to_string(ERROR_ACCESS_DENIED));
  HANDLE grandchild = nullptr;
  if (line.starts_with("started ")) {
    grandchild = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                             static_cast<DWORD>(std::stoul(line.substr(8))));
  }
  child.value().process.terminate();
  EXPECT_EQ(child.value().process.wait(), 1);
  if (grandchild != nullptr) {
    const bool ended = WaitForSingleObject(grandchild, 10000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(grandchild, 1);
    CloseHandle(grandchild);
    EXPECT_TRUE(ended) << "the grandchild left the job";
  }
}

TEST(Spawn, BareNameIsSearchedForWithExeAppended) {
  // The system looks in the folder of the running program first.
  auto child = spawn(Command{"zirorez_test_child", {"exit", "9"}});
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_EQ(child.value().process.wait(), 9);
}

// A program with a folder that cannot be run: the system's sentence for the
// code, on one line, then the code.
struct LaunchErrorCase {
  const char* name;
  std::filesystem::path program;
  std::vector<DWORD> codes;  // the codes the system may give
};

class LaunchError : public ::testing::TestWithParam<LaunchErrorCase> {};

std::string system_message(DWORD code) {
  wchar_t* message = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (message == nullptr) return {};
  std::string text = wide::to_utf8_lossy(message);
  LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST_P(LaunchError, SystemMessageAndCode) {
  auto child = spawn(Command{GetParam().program, {}});
  ASSERT_FALSE(child.ok());
  const std::string& text = child.error().text;
  std::vector<std::string> allowed;
  for (const DWORD code : GetParam().codes) {
    ASSERT_FALSE(system_message(code).empty());
    allowed.push_back(system_message(code) + " (os error " + std::to_string(code) + ")");
  }
  EXPECT_THAT(allowed, Contains(text));
  EXPECT_THAT(text, Not(AnyOf(HasSubstr("\r"), HasSubstr("\n"))));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LaunchError,
    ::testing::Values(LaunchErrorCase{"missing_file",
                                      executable_dir().value() / "no-such-backend.exe",
                                      {ERROR_FILE_NOT_FOUND}},
                      LaunchErrorCase{"missing_folder",
                                      executable_dir().value() / "no-such-folder" / "backend.exe",
                                      {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}},
                      LaunchErrorCase{"folder", executable_dir().value(), {ERROR_ACCESS_DENIED}},
                      LaunchErrorCase{
                          "not_a_program",
                          executable_dir().value() / "CMakeFiles" / ".." / "CTestTestfile.cmake",
                          {ERROR_BAD_EXE_FORMAT}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

// The test child for the shared contract cases (contract_child.h).
namespace contract {

Command child(std::vector<std::string> arguments) {
  return Command{child_program(), std::move(arguments)};
}

const int terminated_exit_code = 1;

}  // namespace contract
}  // namespace zirorez::process
