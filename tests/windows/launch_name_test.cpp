// A launch file named with a trailing "\." is the file itself: the page gets
// it under its own name and media type.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/bridge.h"

namespace zirorez::bridge {
namespace {

using ::testing::HasSubstr;

TEST(LaunchFileName, TrailingDotComponentNamesTheFileItself) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("zirorez-launch-name-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "report.pdf", std::ios::binary) << "%PDF";

  for (const wchar_t* tail : {L"report.pdf\\.", L"report.pdf/."}) {
    HandOffPieces pieces({folder.wstring() + L"\\" + tail});
    const auto script = pieces.next();
    ASSERT_TRUE(script.has_value()) << "the file was not read";
    EXPECT_THAT(*script, HasSubstr("r.a(\"JVBERg==\");r.f(\"report.pdf\",\"application/pdf\");"));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zirorez::bridge
