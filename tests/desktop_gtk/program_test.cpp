// The real program in a virtual display, started as a person starts it:
// what its window shows (read back from the screen by OCR) and that it ends
// cleanly when its window is closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using ::testing::HasSubstr;

// Everything `command` writes on its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    out.append(buffer.data(), count);
  }
  pclose(pipe);
  return out;
}

// The screen's text, as OCR reads it from a screenshot enlarged twice.
std::string screen_text(const std::filesystem::path& folder) {
  auto shot = (folder / "screen.png").string();
  output_of("/usr/bin/import -window root " + shot + " && /usr/bin/convert " + shot +
            " -resize 200% " + shot);
  return output_of("tesseract " + shot + " stdout 2>/dev/null");
}

// Collapses runs of white space, as OCR breaks lines where the page does not.
std::string single_spaced(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

pid_t start_program(const std::string& backend) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("ZIROREZ_BACKEND=")) variables.emplace_back(*entry);
  }
  variables.push_back("ZIROREZ_BACKEND=" + backend);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = ZIROREZ_PROGRAM;
  std::vector<char*> argv{program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return -1;
  }
  return pid;
}

struct ProgramCase {
  std::string name;
  std::string backend;   // ZIROREZ_BACKEND
  std::string expected;  // text that the window comes to show
};

void PrintTo(const ProgramCase& row, std::ostream* out) { *out << row.name; }

class Program : public testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zirorez-program-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_P(Program, ShowsItsPageAndEndsWhenTheWindowIsClosed) {
  const ProgramCase& row = GetParam();
  pid_t pid = start_program(row.backend);
  ASSERT_GT(pid, 0);

  // Bounds a hang only: the page normally shows within a few seconds.
  std::string seen;
  for (int attempt = 0; attempt < 120; ++attempt) {
    seen = single_spaced(screen_text(folder_));
    if (seen.find(row.expected) != std::string::npos) break;
    usleep(500'000);
  }
  EXPECT_THAT(seen, HasSubstr(row.expected)) << "read from the screen";

  std::string window = output_of("xdotool search --onlyvisible --name '^zirorez$' | head -1");
  while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
  EXPECT_FALSE(window.empty());
  if (!window.empty()) {
    output_of("xdotool windowfocus --sync " + window + " && xdotool key ctrl+w");
  } else {
    kill(pid, SIGKILL);
  }

  int status = 0;
  pid_t ended = waitpid(pid, &status, 0);
  ASSERT_EQ(ended, pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Program,
                         testing::Values(ProgramCase{"BlankBackendCommand", "   ",
                                                     "zirorez could not start."},
                                         ProgramCase{"ReadyBackend",
                                                     "/usr/bin/python3 " ZIROREZ_TEST_DATA
                                                     "/ready_backend.py " ZIROREZ_TEST_DATA "/page",
                                                     "Served by the test backend"}),
                         [](const auto& row) { return row.param.name; });

}  // namespace
