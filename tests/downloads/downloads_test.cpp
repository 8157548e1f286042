#include "downloads/downloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_desktop.h"

namespace zirorez::downloads {
namespace {

using std::filesystem::path;

constexpr bool windows_paths = path::preferred_separator == '\\';

struct NameCase {
  std::string_view destination;
  std::string_view name;
};

// Names that mean the same on every platform.
constexpr NameCase common_names[] = {
    {"/home/ana/Downloads/statement-2024.csv", "statement-2024.csv"},
    {"statement-2024.csv", "statement-2024.csv"},
    {"/home/ana/Downloads/statement", "statement"},
    {"/home/ana/Downloads/archive.tar.gz", "archive.tar.gz"},
    {"/home/ana/Downloads/.hidden", ".hidden"},
    {"/home/ana/Downloads/notes.", "notes."},
    {"/home/ana/Downloads/...", "..."},
    // Trailing separators and "." components do not count.
    {"/home/ana/Downloads/export/", "export"},
    {"/home/ana/Downloads/export//", "export"},
    {"/home/ana/Downloads/export/.", "export"},
    {"/home/ana/Downloads/export/./", "export"},
    {"x/.", "x"},
    // No ordinary last component.
    {"", "zirorez-export"},
    {"/", "zirorez-export"},
    {"//", "zirorez-export"},
    {".", "zirorez-export"},
    {"./", "zirorez-export"},
    {"..", "zirorez-export"},
    {"x/..", "zirorez-export"},
    {"/home/ana/..", "zirorez-export"},
    {"/home/ana/../", "zirorez-export"},
    {"/home/ana/../.", "zirorez-export"},
    // Nothing is checked or changed in the name itself.
    {"/tmp/r\xC3\xA9sum\xC3\xA9 \"2024\".pdf", "r\xC3\xA9sum\xC3\xA9 \"2024\".pdf"},
    {"/tmp/ name with spaces ", " name with spaces "},
};

// A backslash is a separator and "C:" a drive on Windows, and ordinary
// characters of a name elsewhere.
constexpr NameCase windows_names[] = {
    {"C:\\", "zirorez-export"},
    {"C:", "zirorez-export"},
    {"C:\\Users\\ana\\Downloads\\statement-2024.csv", "statement-2024.csv"},
    {"C:\\Users\\ana\\Downloads\\", "Downloads"},
    {"C:\\Users\\ana\\..", "zirorez-export"},
    {"\\\\server\\share\\", "zirorez-export"},
};
constexpr NameCase posix_names[] = {
    {"C:\\", "C:\\"},
    {"C:", "C:"},
    {"/home/ana/C:\\Users\\statement.csv", "C:\\Users\\statement.csv"},
    // Bytes that are not UTF-8 become U+FFFD, one for each bad sequence.
    {"/home/ana/Downloads/statement-\xFF.csv", "statement-\xEF\xBF\xBD.csv"},
    {"/home/ana/Downloads/\xC3(\xE2\x82.csv", "\xEF\xBF\xBD(\xEF\xBF\xBD.csv"},
    {"/home/ana/\xFF/statement.csv", "statement.csv"},
};

void expect_names(const auto& table) {
  for (const auto& entry : table) {
    EXPECT_EQ(suggested_name(path(std::string(entry.destination))), entry.name)
        << "destination: \"" << entry.destination << '"';
  }
}

TEST(SuggestedName, IsTheLastOrdinaryComponent) { expect_names(common_names); }

TEST(SuggestedName, ReadsPathsAsThePlatformDoes) {
  if constexpr (windows_paths) {
    expect_names(windows_names);
  } else {
    expect_names(posix_names);
  }
}

// A Save dialog that answers as told and notes how it was asked.
struct FakeDialog {
  std::optional<path> answer;
  std::vector<std::pair<std::string, std::string>> asked;
  std::vector<std::string> told;

  SaveDialog function() {
    return [this](std::string_view title, std::string_view name) {
      asked.emplace_back(title, name);
      return answer;
    };
  }
  Tell tell() {
    return [this](std::string_view message) { told.emplace_back(message); };
  }
};

TEST(HandleDownload, ConfirmedDialogReplacesTheDestination) {
  struct Case {
    std::string proposed;
    std::string suggested;
    path chosen;
  };
  const Case cases[] = {
      {"/home/ana/Downloads/statement-2024.csv", "statement-2024.csv",
       "/home/ana/Documents/statement-2024.csv"},
      // A name typed without an extension is kept as typed.
      {"/home/ana/Downloads/statement-2024.csv", "statement-2024.csv", "/home/ana/statement"},
      {"/home/ana/Downloads/", "Downloads", "/srv/export.csv"},
      {"", "zirorez-export", "/home/ana/zirorez-export"},
  };
  for (const auto& c : cases) {
    FakeDialog dialog{c.chosen, {}, {}};
    desktop::DownloadEvent event =
        desktop::DownloadRequested{"blob:http://127.0.0.1:8765/0a1b", c.proposed};
    EXPECT_TRUE(handle_download_asking(event, dialog.function(), dialog.tell()));
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].first, "Save the export");
    EXPECT_EQ(dialog.asked[0].second, c.suggested);
    EXPECT_EQ(std::get<desktop::DownloadRequested>(event).destination, c.chosen);
  }
}

TEST(HandleDownload, CancelledDialogRefusesAndKeepsTheDestination) {
  for (std::string url : {"http://127.0.0.1:8765/export.csv", "data:text/csv,a,b",
                          "blob:http://127.0.0.1:8765/0a1b"}) {
    FakeDialog dialog{std::nullopt, {}, {}};
    desktop::DownloadEvent event =
        desktop::DownloadRequested{url, "/home/ana/Downloads/export.csv"};
    EXPECT_FALSE(handle_download_asking(event, dialog.function(), dialog.tell()));
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].second, "export.csv");
    EXPECT_EQ(std::get<desktop::DownloadRequested>(event).destination,
              path("/home/ana/Downloads/export.csv"));
  }
}

TEST(HandleDownload, EndReportsAreAnsweredWithoutTheDialog) {
  const desktop::DownloadFinished reports[] = {
      {"http://127.0.0.1:8765/export.csv", path("/home/ana/export.csv"), true, std::nullopt},
      {"http://127.0.0.1:8765/export.csv", std::nullopt, false, std::nullopt},
  };
  for (const auto& report : reports) {
    FakeDialog dialog{path("/should/not/be/used"), {}, {}};
    desktop::DownloadEvent event = report;
    EXPECT_TRUE(handle_download_asking(event, dialog.function(), dialog.tell()));
    EXPECT_TRUE(dialog.asked.empty());
    EXPECT_TRUE(dialog.told.empty());
    EXPECT_EQ(std::get<desktop::DownloadFinished>(event).path, report.path);
  }
}

// A file that could not be written where the user chose is told once, by
// its name and the reason; nothing else ends in a message.
TEST(HandleDownload, AFailedWriteIsToldByNameAndReason) {
  struct Case {
    desktop::SaveFailure reason;
    std::string_view message;
  };
  const Case cases[] = {
      {desktop::SaveFailure::no_space,
       "zirorez could not save \u201Cexport.csv\u201D: there is no space left on the disk."},
      {desktop::SaveFailure::not_allowed,
       "zirorez could not save \u201Cexport.csv\u201D: you are not allowed to write in that "
       "folder."},
      {desktop::SaveFailure::folder_gone,
       "zirorez could not save \u201Cexport.csv\u201D: that folder is not there any more."},
      {desktop::SaveFailure::disk_error,
       "zirorez could not save \u201Cexport.csv\u201D: the disk could not be written."},
      {desktop::SaveFailure::broken_off,
       "zirorez could not save \u201Cexport.csv\u201D: the analysis engine stopped sending it "
       "before it was complete."},
  };
  for (const auto& c : cases) {
    FakeDialog dialog{path("/should/not/be/used"), {}, {}};
    desktop::DownloadFinished report{"blob:http://127.0.0.1:8765/0a1b", std::nullopt, false,
                                     std::nullopt};
    report.failed = desktop::SaveFailed{"/media/stick/export.csv", c.reason};
    desktop::DownloadEvent event = report;
    EXPECT_TRUE(handle_download_asking(event, dialog.function(), dialog.tell()));
    EXPECT_TRUE(dialog.asked.empty());
    EXPECT_THAT(dialog.told, testing::ElementsAre(c.message));
  }
}

// The hook as the main window installs it, with the platform's dialog (here
// the test double's).
TEST(DownloadHook, AsksThePlatformsSaveDialog) {
  fake::reset_save_dialog();
  auto app = fake::make_app();
  desktop::WindowOptions options;
  options.label = "main";
  options.on_download = download_hook(app);
  ASSERT_TRUE(app->create_window(std::move(options)).ok());
  auto window = app->window("main");

  fake::queue_save_answer(path("/home/ana/Documents/statement.csv"));
  desktop::DownloadEvent confirmed = desktop::DownloadRequested{
      "http://127.0.0.1:8765/export", "/home/ana/Downloads/statement-2024.csv"};
  EXPECT_TRUE(window->fire_download(confirmed));
  EXPECT_EQ(std::get<desktop::DownloadRequested>(confirmed).destination,
            path("/home/ana/Documents/statement.csv"));

  fake::queue_save_answer(std::nullopt);
  desktop::DownloadEvent cancelled = desktop::DownloadRequested{"data:text/csv,a", "/tmp/"};
  EXPECT_FALSE(window->fire_download(cancelled));
  EXPECT_EQ(std::get<desktop::DownloadRequested>(cancelled).destination, path("/tmp/"));

  desktop::DownloadEvent finished = desktop::DownloadFinished{
      "http://127.0.0.1:8765/export", path("/home/ana/x.csv"), true, std::nullopt};
  EXPECT_TRUE(window->fire_download(finished));
  EXPECT_TRUE(app->told().empty());

  desktop::DownloadFinished broken{"http://127.0.0.1:8765/export", std::nullopt, false,
                                   std::nullopt};
  broken.failed = desktop::SaveFailed{"/home/ana/x.csv", desktop::SaveFailure::no_space};
  desktop::DownloadEvent failed = broken;
  EXPECT_TRUE(window->fire_download(failed));
  EXPECT_THAT(app->told(), testing::ElementsAre(save_failure_message(*broken.failed)));

  const auto requests = fake::save_dialog_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].title, "Save the export");
  EXPECT_EQ(requests[0].suggested_name, "statement-2024.csv");
  EXPECT_EQ(requests[1].title, "Save the export");
  EXPECT_EQ(requests[1].suggested_name, "tmp");
  fake::reset_save_dialog();
}

// The hook does not keep the application alive, and once it is gone the
// download is refused without a dialog.
TEST(DownloadHook, RefusesOnceTheApplicationIsGone) {
  fake::reset_save_dialog();
  auto app = fake::make_app();
  const desktop::DownloadHook hook = download_hook(app);
  const std::weak_ptr<fake::FakeApp> weak = app;
  desktop::WindowOptions options;
  options.label = "main";
  ASSERT_TRUE(app->create_window(std::move(options)).ok());
  auto window = app->window("main");
  app.reset();
  EXPECT_TRUE(weak.expired());
  fake::queue_save_answer(path("/home/ana/x.csv"));
  desktop::DownloadEvent request = desktop::DownloadRequested{"data:text/csv,a", "/tmp/a.csv"};
  EXPECT_FALSE(hook(*window, request));
  EXPECT_TRUE(fake::save_dialog_requests().empty());
  fake::reset_save_dialog();
}

}  // namespace
}  // namespace zirorez::downloads
