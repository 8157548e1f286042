// This process's inputs on Windows: environment variables read as Unicode,
// command lines split by the Windows rules, the executable's folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/wide_win32.h"
#include "process/process.h"
#include "raw_child.h"

namespace zirorez::process {
namespace {

struct VariableCase {
  const char* name;
  const wchar_t* value;  // null: unset
  std::optional<std::string> expected;
};

class EnvironmentVariable : public ::testing::TestWithParam<VariableCase> {};

TEST_P(EnvironmentVariable, ReadAsUnicode) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZIROREZ_BACKEND", GetParam().value) ||
              GetParam().value == nullptr);
  EXPECT_EQ(environment_variable("ZIROREZ_BACKEND"), GetParam().expected);
  SetEnvironmentVariableW(L"ZIROREZ_BACKEND", nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EnvironmentVariable,
    ::testing::Values(VariableCase{"unset", nullptr, std::nullopt},
                      VariableCase{"empty", L"", std::string()},
                      VariableCase{"spaces", L"   ", std::string("   ")},
                      VariableCase{"command", L"C:\\b\\backend.exe --port 0",
                                   std::string("C:\\b\\backend.exe --port 0")},
                      VariableCase{"non_ASCII", L"C:\\r\u00e9sum\u00e9\\\U0001F600.exe",
                                   std::string("C:\\r\xc3\xa9sum\xc3\xa9\\\xf0\x9f\x98\x80.exe")},
                      VariableCase{"lone_high_surrogate", L"backend\xD800.exe", std::nullopt},
                      VariableCase{"lone_low_surrogate", L"\xDC00", std::nullopt},
                      VariableCase{"swapped_pair", L"a\xDE00\xD83D", std::nullopt},
                      VariableCase{"high_surrogate_at_end", L"backend\xD83D", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvironmentVariable, LongValue) {
  const std::wstring value(5000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZIROREZ_TEST_LONG", value.c_str()));
  EXPECT_EQ(environment_variable("ZIROREZ_TEST_LONG"), std::string(5000, 'x'));
  SetEnvironmentVariableW(L"ZIROREZ_TEST_LONG", nullptr);
}

// Raw command lines, as another program or the Explorer may write them, and
// the arguments the shell must see in them.
struct CommandLineCase {
  const char* name;
  const wchar_t* tail;  // what follows the program's own word
  std::vector<std::string> words;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, SplitByTheWindowsRules) {
  const std::string output =
      run_raw(L"\"" + test_child_program() + L"\" raw-args " + GetParam().tail, CREATE_NO_WINDOW);

  std::vector<std::string> expected{"raw-args"};
  expected.insert(expected.end(), GetParam().words.begin(), GetParam().words.end());
  EXPECT_EQ(split_at_zero(output), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLine,
    ::testing::Values(
        CommandLineCase{"none", L"", {}},
        CommandLineCase{"quoted_with_spaces", L"\"a b c\" d e", {"a b c", "d", "e"}},
        CommandLineCase{"escaped_quote", L"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
        CommandLineCase{"backslashes_not_before_quote",
                        L"a\\\\\\b d\"e f\"g h",
                        {"a\\\\\\b", "de fg", "h"}},
        CommandLineCase{"odd_backslashes_before_quote", L"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        CommandLineCase{"even_backslashes_before_quote",
                        L"a\\\\\\\\\"b c\" d e",
                        {"a\\\\b c", "d", "e"}},
        CommandLineCase{"empty_quoted", L"\"\" x \"\"", {"", "x", ""}},
        CommandLineCase{"dropped_files",
                        L"\"C:\\My Files\\statement 1.csv\" C:\\x.pdf",
                        {"C:\\My Files\\statement 1.csv", "C:\\x.pdf"}},
        CommandLineCase{"runs_of_white_space", L"  a\t\tb   ", {"a", "b"}},
        CommandLineCase{"unicode",
                        L"\u00e9t\u00e9.csv \"\u65e5 \u672c\"",
                        {"\xc3\xa9t\xc3\xa9.csv", "\xe6\x97\xa5 \xe6\x9c\xac"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ExecutableDir, HoldsTheRunningProgram) {
  const auto folder = executable_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(std::filesystem::exists(*folder / "windows_process_test.exe"));
  EXPECT_EQ(executable_suffix(), ".exe");
}

}  // namespace
}  // namespace zirorez::process
