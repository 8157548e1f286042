// The last component of a path that names something, by each platform's
// rules: the one rule behind a download's suggested name and the name a
// launch file is handed to the page with.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/path_text.h"

namespace zirorez {
namespace {

using std::filesystem::path;

constexpr bool windows_paths = path::preferred_separator == '\\';

struct NameCase {
  std::string_view path;                 // UTF-8 (POSIX: any bytes)
  std::optional<std::string_view> name;  // absent: no final component
};

// Paths that mean the same on every platform.
constexpr NameCase common_names[] = {
    {"/home/ana/Downloads/statement-2024.csv", "statement-2024.csv"},
    {"statement-2024.csv", "statement-2024.csv"},
    {"/home/ana/Downloads/statement", "statement"},
    {"/home/ana/Downloads/archive.tar.gz", "archive.tar.gz"},
    {"/home/ana/Downloads/.hidden", ".hidden"},
    {"/home/ana/Downloads/notes.", "notes."},
    {"/home/ana/Downloads/...", "..."},
    {"/home/ana/Downloads/..x", "..x"},
    // Trailing separators and "." components do not count.
    {"/home/ana/Downloads/export/", "export"},
    {"/home/ana/Downloads/export//", "export"},
    {"/home/ana/Downloads/export/.", "export"},
    {"/home/ana/Downloads/export/./", "export"},
    {"/home/ana/report.pdf/.", "report.pdf"},
    {"x/.", "x"},
    {"./x", "x"},
    // No final component.
    {"", std::nullopt},
    {"/", std::nullopt},
    {"//", std::nullopt},
    {".", std::nullopt},
    {"./", std::nullopt},
    {"..", std::nullopt},
    {"x/..", std::nullopt},
    {"/home/ana/..", std::nullopt},
    {"/home/ana/../", std::nullopt},
    {"/home/ana/../.", std::nullopt},
    // Nothing in the name itself is checked or changed.
    {"/tmp/r\xC3\xA9sum\xC3\xA9 \"2024\".pdf", "r\xC3\xA9sum\xC3\xA9 \"2024\".pdf"},
    {"/tmp/ name with spaces ", " name with spaces "},
    {"/tmp/ ", " "},
};

// A backslash is a separator and "C:" a drive on Windows; "\\server\share"
// and "\\?\C:" are volume prefixes.
constexpr NameCase windows_names[] = {
    {"C:\\Users\\ana\\Downloads\\statement-2024.csv", "statement-2024.csv"},
    {"C:\\Users\\ana\\Downloads\\", "Downloads"},
    {"C:\\Users\\ana\\report.pdf\\.", "report.pdf"},
    {"report.pdf\\.", "report.pdf"},
    {"report.pdf\\", "report.pdf"},
    {"C:/Users/ana\\report.pdf/.\\", "report.pdf"},
    {"C:report.pdf", "report.pdf"},
    {"\\\\server\\share\\exports\\report.pdf", "report.pdf"},
    {"\\\\?\\C:\\Users\\report.pdf", "report.pdf"},
    {"\\\\?\\UNC\\server\\share\\report.pdf", "report.pdf"},
    {"C:\\", std::nullopt},
    {"C:", std::nullopt},
    {"C:.", std::nullopt},
    {"C:\\Users\\ana\\..", std::nullopt},
    {"C:\\Users\\ana\\..\\.", std::nullopt},
    {"\\\\server\\share", std::nullopt},
    {"\\\\server\\share\\", std::nullopt},
    {"\\\\?\\C:\\", std::nullopt},
    {"\\\\?\\UNC\\server\\share\\", std::nullopt},
};
// Elsewhere they are ordinary characters of a name.
constexpr NameCase posix_names[] = {
    {"C:\\", "C:\\"},
    {"C:", "C:"},
    {"report.pdf\\.", "report.pdf\\."},
    {"/home/ana/C:\\Users\\statement.csv", "C:\\Users\\statement.csv"},
    // Bytes that are not UTF-8 are kept as they are.
    {"/home/ana/Downloads/statement-\xFF.csv", "statement-\xFF.csv"},
    {"/home/ana/\xFF/statement.csv", "statement.csv"},
};

path from_utf8(std::string_view text) { return path(std::u8string(text.begin(), text.end())); }

void expect_names(const auto& table) {
  for (const auto& entry : table) {
    const auto name = final_component(from_utf8(entry.path));
    ASSERT_EQ(name.has_value(), entry.name.has_value()) << "path: \"" << entry.path << '"';
    if (name) {
      EXPECT_EQ(*name, from_utf8(*entry.name)) << "path: \"" << entry.path << '"';
    }
  }
}

TEST(FinalComponent, IsTheLastComponentThatNamesSomething) { expect_names(common_names); }

TEST(FinalComponent, ReadsPathsAsThePlatformDoes) {
  if constexpr (windows_paths) {
    expect_names(windows_names);
  } else {
    expect_names(posix_names);
  }
}

}  // namespace
}  // namespace zirorez
