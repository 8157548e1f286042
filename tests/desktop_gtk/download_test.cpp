// Downloads in the GTK desktop layer: how each is answered, the names it
// proposes, and the folder the Save dialog opens in.
#include "gtk_fixture.h"
#include "loopback_server.h"

namespace zirorez::desktop {
namespace {

// ----------------------------------------------------------- downloads ----

struct DownloadCase {
  std::string name;
  bool allow;
  std::optional<std::string> existing;  // content already at the chosen path
};

void PrintTo(const DownloadCase& row, std::ostream* out) { *out << row.name; }

class Downloads : public testing::TestWithParam<DownloadCase> {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zirorez-desktop-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A page with `count` download links; it clicks the first when it loads.
std::string download_page(int count) {
  std::string links;
  for (int i = 1; i <= count; ++i) {
    links += "<a id=d" + std::to_string(i) + " download='statement-" + std::to_string(i) +
             ".csv' href='data:text/csv,row%2C" + std::to_string(i) + "'>save</a>";
  }
  return links + "<script nonce=" + std::string(test_nonce) +
         ">document.getElementById('d1').click();</script>";
}

TEST_P(Downloads, EachStartIsAnsweredOnceAndItsEndIsReported) {
  const DownloadCase& row = GetParam();
  const std::filesystem::path chosen = folder_ / "chosen.csv";
  if (row.existing) std::ofstream(chosen) << *row.existing;

  Session session;
  session.pages["/index.html"] = [] { return nonce_page(download_page(1)); };
  std::vector<DownloadRequested> requests;
  std::vector<DownloadFinished> ends;
  session.window.on_download = [&](Window&, DownloadEvent& event) {
    if (auto* request = std::get_if<DownloadRequested>(&event)) {
      requests.push_back(*request);
      request->destination = chosen;
      return row.allow;
    }
    ends.push_back(std::get<DownloadFinished>(event));
    session.quit();
    return true;
  };
  session.run();

  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "data:text/csv,row%2C1");
  EXPECT_EQ(requests[0].destination.filename(), "statement-1.csv");
  EXPECT_TRUE(requests[0].destination.is_absolute());
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].success, row.allow);
  if (row.allow) {
    EXPECT_EQ(ends[0].path, chosen);
    EXPECT_EQ(read_file(chosen), "row,1");
  } else {
    EXPECT_EQ(ends[0].path, std::nullopt);
    EXPECT_EQ(std::filesystem::exists(chosen), row.existing.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Downloads,
                         testing::Values(DownloadCase{"Allowed", true, std::nullopt},
                                         DownloadCase{"AllowedOverExistingFile", true, "old"},
                                         DownloadCase{"Refused", false, std::nullopt},
                                         DownloadCase{"RefusedBesideExistingFile", false, "old"}),
                         [](const auto& row) { return row.param.name; });

// A second download that starts while the hook for the first is still
// waiting (as it does while its Save dialog is open) gets its own answer.
TEST_F(Downloads, SecondStartDuringAnOpenDialogIsAnsweredToo) {
  Session session;
  session.pages["/index.html"] = [] { return nonce_page(download_page(2)); };
  std::vector<std::string> requested;
  std::vector<DownloadFinished> ends;
  bool first_waiting = false;
  session.window.on_download = [&](Window& window, DownloadEvent& event) {
    if (auto* request = std::get_if<DownloadRequested>(&event)) {
      requested.push_back(request->destination.filename().string());
      request->destination = folder_ / request->destination.filename();
      if (requested.size() == 1) {
        EXPECT_TRUE(window.eval("document.getElementById('d2').click()"));
        first_waiting = true;
        while (requested.size() < 2) g_main_context_iteration(nullptr, TRUE);
        first_waiting = false;
      } else {
        EXPECT_TRUE(first_waiting);
      }
      return true;
    }
    ends.push_back(std::get<DownloadFinished>(event));
    if (ends.size() == 2) session.quit();
    return true;
  };
  session.run();

  ASSERT_EQ(requested.size(), 2u);
  EXPECT_EQ(requested[0], "statement-1.csv");
  EXPECT_EQ(requested[1], "statement-2.csv");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].success && ends[1].success);
  EXPECT_EQ(read_file(folder_ / "statement-1.csv"), "row,1");
  EXPECT_EQ(read_file(folder_ / "statement-2.csv"), "row,2");
}

// Serves a page that goes to an attachment with the given
// Content-Disposition.
class AttachmentServer {
 public:
  explicit AttachmentServer(std::string disposition) : disposition_(std::move(disposition)) {
    server_.routes().Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<script>location.href='/file'</script>", "text/html");
    });
    server_.routes().Get("/file", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Disposition", disposition_);
      response.set_content("row,1", "text/csv");
    });
    server_.start();
  }
  std::string origin() const { return server_.origin(); }

 private:
  std::string disposition_;
  test_support::LoopbackServer server_;
};

struct UnusableNameCase {
  std::string name;
  std::string disposition;
};

void PrintTo(const UnusableNameCase& row, std::ostream* out) { *out << row.name; }

class UnusableProposedName : public testing::TestWithParam<UnusableNameCase> {};

// WebKit gives no name for these; the proposed destination then names no
// file, so the Save dialog offers the program's own default name rather than
// the name of the download folder.
TEST_P(UnusableProposedName, ProposesNoFileName) {
  AttachmentServer server(GetParam().disposition);
  Session session;
  session.window.content = parsed(server.origin() + "/page");
  std::vector<DownloadRequested> requests;
  session.window.on_download = [&](Window&, DownloadEvent& event) {
    if (auto* request = std::get_if<DownloadRequested>(&event)) {
      requests.push_back(*request);
      return false;
    }
    session.quit();
    return true;
  };
  session.run();

  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, server.origin() + "/file");
  EXPECT_EQ(downloads::suggested_name(requests[0].destination), "zirorez-export")
      << "proposed: " << requests[0].destination;
}

INSTANTIATE_TEST_SUITE_P(Rows, UnusableProposedName,
                         testing::Values(UnusableNameCase{"DotDot", "attachment; filename=\"..\""},
                                         UnusableNameCase{"Blank", "attachment; filename=\" \""}),
                         [](const auto& row) { return row.param.name; });

// A download whose name WebKit cannot use opens the Save dialog in the
// user's download folder (XDG's, from a home of the test's own), with the
// program's default name; the dialog is then cancelled.
TEST(SaveDialogFolder, NoUsableNameOpensInTheDownloadFolder) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("zirorez-home-" + std::to_string(::getpid()));
  const std::filesystem::path saved = home / "Saved files";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(saved);
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << saved.string() << "\"\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  g_reload_user_special_dirs_cache();

  AttachmentServer server("attachment; filename=\"..\"");
  Session session;
  session.window.content = parsed(server.origin() + "/page");
  std::vector<bool> answers;
  session.window.on_download = [&](Window& window, DownloadEvent& event) {
    if (!std::holds_alternative<DownloadRequested>(event)) {
      session.quit();
      return true;
    }
    const bool answer = downloads::download_hook(session.app)(window, event);
    answers.push_back(answer);
    return answer;
  };
  struct Seen {
    std::optional<std::string> folder;
    std::optional<std::string> name;
    int ticks = 0;
  } seen;
  const guint watcher = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto& s = *static_cast<Seen*>(data);
        GtkWindow* dialog = window_titled("Save the export");
        if ((dialog == nullptr || !GTK_IS_DIALOG(dialog)) && ++s.ticks < 300) {
          return G_SOURCE_CONTINUE;
        }
        if (dialog == nullptr || !GTK_IS_DIALOG(dialog)) return G_SOURCE_REMOVE;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // The chooser takes its folder once it has loaded it.
        if (gchar* folder = gtk_file_chooser_get_current_folder(chooser)) {
          s.folder = folder;
          g_free(folder);
        } else if (++s.ticks < 300) {
          return G_SOURCE_CONTINUE;
        }
        if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
          s.name = name;
          g_free(name);
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      },
      &seen);
  session.run();
  if (seen.ticks >= 300) g_source_remove(watcher);
  std::filesystem::remove_all(home);

  EXPECT_EQ(seen.folder, saved.string()) << "the dialog opened elsewhere";
  EXPECT_EQ(seen.name, "zirorez-export");
  EXPECT_EQ(answers, std::vector<bool>{false});
}

}  // namespace
}  // namespace zirorez::desktop
