// Choosing the backend on Windows: ZIROREZ_BACKEND read as UTF-16 (an
// unpaired surrogate reads as unset), split at Unicode white space, and the
// default backend beside the executable with the ".exe" suffix.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/wide_win32.h"
#include "process/process.h"
#include "supervisor/supervisor.h"

namespace zirorez::supervisor {
namespace {

// An application whose resource folder is the folder of this test program,
// as the Windows desktop layer's is, or the folder given.
class ResourceApp final : public desktop::App {
 public:
  ResourceApp() : folder_(process::executable_dir().value()) {}
  explicit ResourceApp(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<std::shared_ptr<desktop::Window>> create_window(desktop::WindowOptions) override {
    return Error{"no windows here"};
  }
  std::shared_ptr<desktop::Window> get_window(std::string_view) override { return nullptr; }
  Result<std::filesystem::path> executable_dir() override { return folder_; }
  void quit() override {}
  void run_after(std::chrono::milliseconds, std::function<void()>) override {}
  const page::AssetServing& asset_serving() const override { return serving_; }
  std::optional<std::filesystem::path> ask_save_path(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  void tell(std::string_view) override {}

 private:
  std::filesystem::path folder_;
  page::AssetServing serving_{"zirorez", "http://zirorez.localhost"};
};

std::filesystem::path default_backend() {
  return process::executable_dir().value() / "backend" / "zirorez-backend.exe";
}

std::string missing_text() {
  return "The app's backend is missing (" + wide::to_utf8_lossy(default_backend().wstring()) +
         "). Reinstall zirorez.";
}

struct ChoiceCase {
  const char* name;
  const wchar_t* variable;  // null: unset
  // The command expected, or the error text when `program` is empty.
  std::wstring program;
  std::vector<std::string> arguments;
  std::string error;
};

class ChooseBackend : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseBackend, FromTheVariableOrTheDefault) {
  const ChoiceCase& c = GetParam();
  SetEnvironmentVariableW(L"ZIROREZ_BACKEND", c.variable);
  const desktop::AppHandle app = std::make_shared<ResourceApp>();
  const Result<process::Command> chosen = choose_backend(app);
  SetEnvironmentVariableW(L"ZIROREZ_BACKEND", nullptr);
  if (c.program.empty()) {
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().text, c.error.empty() ? missing_text() : c.error);
  } else {
    ASSERT_TRUE(chosen.ok()) << chosen.error().text;
    EXPECT_EQ(chosen.value().program.wstring(), c.program);
    EXPECT_EQ(chosen.value().arguments, c.arguments);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ChooseBackend,
    ::testing::Values(
        ChoiceCase{"unset_uses_the_default", nullptr, L"", {}, ""},
        ChoiceCase{"unpaired_surrogate_reads_as_unset", L"C:\\b\\backend\xD800.exe", L"", {}, ""},
        ChoiceCase{"lone_low_surrogate_reads_as_unset", L"\xDC00", L"", {}, ""},
        ChoiceCase{"spaces_only", L"   ", L"", {}, "ZIROREZ_BACKEND is empty"},
        ChoiceCase{"command",
                   L"C:\\b\\backend.exe --port 0",
                   L"C:\\b\\backend.exe",
                   {"--port", "0"},
                   ""},
        ChoiceCase{"unicode_white_space_and_quotes",
                   L"\u3000C:\\b\\b\u00e9.exe\t\"a b\"\u00a0c ",
                   L"C:\\b\\b\u00e9.exe",
                   {"\"a", "b\"", "c"},
                   ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ChooseBackend, DefaultBackendBesideTheProgram) {
  // Anything at the path passes, a folder too.
  std::filesystem::create_directories(default_backend());
  SetEnvironmentVariableW(L"ZIROREZ_BACKEND", nullptr);
  const desktop::AppHandle app = std::make_shared<ResourceApp>();
  const Result<process::Command> chosen = choose_backend(app);
  std::filesystem::remove_all(default_backend().parent_path());
  ASSERT_TRUE(chosen.ok()) << chosen.error().text;
  EXPECT_EQ(chosen.value().program, default_backend());
  EXPECT_TRUE(chosen.value().arguments.empty());
}

// A folder name may hold an unpaired surrogate, which no UTF-8 can spell:
// the sentence names the folder with U+FFFD in its place.
TEST(ChooseBackend, MissingBackendInAFolderWithAnUnpairedSurrogate) {
  SetEnvironmentVariableW(L"ZIROREZ_BACKEND", nullptr);
  const std::filesystem::path folder =
      process::executable_dir().value() / std::wstring(L"app\xD800x");
  const desktop::AppHandle app = std::make_shared<ResourceApp>(folder);
  const Result<process::Command> chosen = choose_backend(app);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text,
            "The app's backend is missing (" +
                wide::to_utf8(process::executable_dir().value().wstring()).value() +
                "\\app\uFFFDx\\backend\\zirorez-backend.exe). Reinstall zirorez.");
}

}  // namespace
}  // namespace zirorez::supervisor
