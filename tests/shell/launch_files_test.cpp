#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace zirorez::shell {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

class SelectLaunchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zirorez-launch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "statement.csv") << "date,amount\n";
    std::ofstream(dir_ / "report.pdf") << "%PDF";
    std::ofstream(dir_ / "empty.txt");
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(dir_ / "statement.csv", dir_ / "link-to-file");
    fs::create_directory_symlink(dir_ / "folder", dir_ / "link-to-folder");
    fs::create_symlink(dir_ / "gone", dir_ / "broken-link");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path old_cwd_;
};

TEST_F(SelectLaunchFiles, KeepsExistingNonDirectoriesInOrderAsWritten) {
  const fs::path csv = dir_ / "statement.csv";
  const fs::path pdf = dir_ / "report.pdf";
  const std::vector<std::pair<Paths, Paths>> cases = {
      {{}, {}},
      {{csv, pdf}, {csv, pdf}},
      {{pdf, csv}, {pdf, csv}},
      {{csv, dir_ / "folder", dir_ / "missing.csv", "--open", pdf}, {csv, pdf}},
      {{csv, csv}, {csv, csv}},
      {{dir_ / "empty.txt"}, {dir_ / "empty.txt"}},
      // Links are followed: to a file it is kept as written, to a folder or
      // to nothing it is dropped.
      {{dir_ / "link-to-file", dir_ / "link-to-folder", dir_ / "broken-link"},
       {dir_ / "link-to-file"}},
      // Relative paths stay relative.
      {{"statement.csv", "./report.pdf", "folder", "nothing"}, {"statement.csv", "./report.pdf"}},
      {{"", "-", std::string(5000, 'a')}, {}},
  };
  for (const auto& [arguments, files] : cases) {
    EXPECT_EQ(select_launch_files(arguments), files) << ::testing::PrintToString(arguments);
  }
}

// A later launch hands its files over absolute against its own working
// folder, byte for byte, by the same rule of what counts as a file.
TEST_F(SelectLaunchFiles, FilesToHandOverAreAbsoluteAgainstTheWorkingFolder) {
  const fs::path odd = dir_ / "caf\xe9 \"q\".csv";
  std::ofstream(odd) << "x";
  const std::vector<std::pair<Paths, Paths>> cases = {
      {{}, {}},
      {{"statement.csv", "folder", "nothing", dir_ / "report.pdf"},
       {dir_ / "statement.csv", dir_ / "report.pdf"}},
      // Joined as given: "./" stays, and a name that is not UTF-8 keeps
      // its bytes.
      {{"./report.pdf", odd.filename()}, {dir_ / "./report.pdf", odd}},
  };
  for (const auto& [arguments, files] : cases) {
    EXPECT_EQ(files_to_hand_over(arguments, dir_), files) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace zirorez::shell
