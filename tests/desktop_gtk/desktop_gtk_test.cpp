// The GTK desktop layer with a real display, real windows and a real
// WebKitGTK view: what its own scheme serves and under which policy, which
// navigations and new windows the hooks are asked about, how downloads are
// answered, how requests from other threads arrive, and how the application
// ends. Every test drives the page through the layer's own hooks and ends
// the event loop itself; a hang is bounded by the test runner.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "bridge/bridge.h"
#include "desktop/desktop.h"
#include "downloads/downloads.h"
#include "process_state.h"
#include "shell/shell.h"

namespace zirorez::desktop {
namespace {

using Page = std::function<AssetResponse()>;

constexpr std::string_view test_nonce = "t3st";

// A page of the application's own scheme whose policy admits its inline
// style and script by the test nonce only.
AssetResponse nonce_page(std::string body) {
  AssetResponse response;
  response.mime_type = "text/html";
  response.body = "<!doctype html><html><head><meta charset=utf-8></head><body>" + std::move(body) +
                  "</body></html>";
  response.headers = {{"Content-Security-Policy",
                       "default-src 'self'; script-src 'nonce-" + std::string(test_nonce) +
                           "'; style-src 'self' 'nonce-" + std::string(test_nonce) + "'"}};
  return response;
}

std::string page_uri(std::string_view path) { return "zirorez://localhost" + std::string(path); }

url::Url parsed(const std::string& text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(url::Url{});
}

// The menu the tests' windows carry.
Menu test_menu() {
  return Menu{{
      {"&File", {{MenuAction::close_window, "Close"}, {MenuAction::quit, "&Exit"}}},
      {"Edit", {{MenuAction::copy, "&Copy"}, {MenuAction::select_all, "Select &All"}}},
  }};
}

// One run of the application: the pages it serves by path, the window it
// opens, and what the layer reported while it ran.
class Session {
 public:
  std::map<std::string, Page> pages;
  WindowOptions window;
  Menu menu = test_menu();

  std::vector<RunEvent> events;
  std::vector<std::string> asset_requests;
  int status = -1;
  std::shared_ptr<Window> main_window;
  AppHandle app;

  Session() {
    window.label = "main";
    window.title = "zirorez";
    window.inner_size = {1280, 860};
    window.min_inner_size = {900, 600};
    window.content = AppPage{"index.html"};
    window.private_mode = true;
  }

  // Runs the application until one of the hooks ends it.
  void run(SetupHook extra_setup = {}) {
    Builder builder;
    builder.identifier = "com.zirorez.desktop.test";
    builder.product_name = "zirorez";
    builder.version = "0.1.0";
    builder.menu = [this] { return menu; };
    builder.assets = [this](std::string_view path) {
      asset_requests.emplace_back(path);
      auto found = pages.find(std::string(path));
      if (found != pages.end()) return found->second();
      return nonce_page("<p>" + std::string(path) + "</p>");
    };
    builder.setup = [this, extra_setup](const AppHandle& handle) -> Result<void> {
      app = handle;
      if (extra_setup) {
        Result<void> extra = extra_setup(handle);
        if (!extra) return extra;
      }
      auto created = handle->create_window(window);
      if (!created) return created.error();
      main_window = created.value();
      return {};
    };
    auto runner = build(std::move(builder));
    ASSERT_TRUE(runner) << runner.error().text;
    status =
        runner.value()->run([this](const AppHandle&, RunEvent event) { events.push_back(event); });
  }

  void quit() {
    if (app) app->quit();
  }
};

// ------------------------------------------------------ asset scheme ----

struct PolicyCase {
  std::string name;
  bool send_policy;
  std::string background;  // what the page's body ends up with
};

void PrintTo(const PolicyCase& row, std::ostream* out) { *out << row.name; }

class AssetSchemePolicy : public testing::TestWithParam<PolicyCase> {};

// The page has a style with the nonce (white) and one without (red): the
// policy header decides whether the second applies.
TEST_P(AssetSchemePolicy, InlineStyleWithoutNonceIsRefusedUnderThePolicy) {
  const PolicyCase& row = GetParam();
  Session session;
  session.pages["/index.html"] = [&row] {
    AssetResponse page = nonce_page("<p>styled</p>");
    page.body = "<!doctype html><html><head><style nonce=\"" + std::string(test_nonce) +
                "\">body{background:rgb(255,255,255)}</style><style>body{background:rgb(255,0,"
                "0)}</style></head><body>styled</body></html>";
    page.headers = {};
    if (row.send_policy) {
      page.headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" +
                                    std::string(test_nonce) + "'; img-src 'self' data:");
    }
    return page;
  };
  std::vector<std::string> finished;
  session.window.on_page_load = [&](Window& window, const url::Url& page, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    finished.push_back(page.href());
    if (page.href().ends_with("/index.html")) {
      EXPECT_TRUE(
          window.eval("location.href='" + page_uri("/result?") +
                      "'+encodeURIComponent(getComputedStyle(document.body).backgroundColor)"));
    } else {
      session.quit();
    }
  };
  session.run();

  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0], page_uri("/index.html"));
  std::string expected = row.background;
  std::string encoded;
  for (char c : expected) encoded += c == ',' ? "%2C" : c == ' ' ? "%20" : std::string(1, c);
  EXPECT_EQ(finished[1], page_uri("/result?" + encoded));
  ASSERT_FALSE(session.asset_requests.empty());
  EXPECT_EQ(session.asset_requests[0], "/index.html");
}

INSTANTIATE_TEST_SUITE_P(Rows, AssetSchemePolicy,
                         testing::Values(PolicyCase{"WithPolicy", true, "rgb(255, 255, 255)"},
                                         PolicyCase{"WithoutPolicy", false, "rgb(255, 0, 0)"}),
                         [](const auto& row) { return row.param.name; });

// ---------------------------------------------------------- navigation ----

// A backend on 127.0.0.1 whose /start redirects to another origin.
class RedirectingServer {
 public:
  RedirectingServer() {
    server_.Get("/start", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("http://localhost:" + std::to_string(port_) + "/elsewhere");
    });
    server_.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& response) {
      elsewhere_hits_++;
      response.set_content("elsewhere", "text/html");
    });
    server_.Get("/done", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<p>done</p>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RedirectingServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string other_origin() const { return "http://localhost:" + std::to_string(port_); }
  int elsewhere_hits() const { return elsewhere_hits_.load(); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> elsewhere_hits_{0};
  std::thread thread_;
};

TEST(Navigation, ServerRedirectToAnotherOriginIsPutToTheHookAndRefused) {
  RedirectingServer server;
  Session session;
  session.window.content = parsed(server.origin() + "/start");
  std::vector<std::string> asked;
  std::vector<std::string> finished;
  session.window.on_navigation = [&](const url::Url& target) {
    asked.push_back(target.href());
    bool admitted = target.origin() == server.origin();
    if (!admitted) {
      EXPECT_TRUE(session.main_window->navigate(parsed(server.origin() + "/done")));
    }
    return admitted;
  };
  session.window.on_page_load = [&](Window&, const url::Url& page, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    finished.push_back(page.href());
    if (page.href() == server.origin() + "/done") session.quit();
  };
  session.run();

  EXPECT_EQ(asked, (std::vector<std::string>{server.origin() + "/start",
                                             server.other_origin() + "/elsewhere",
                                             server.origin() + "/done"}));
  EXPECT_EQ(finished, std::vector<std::string>{server.origin() + "/done"});
  EXPECT_EQ(server.elsewhere_hits(), 0);
}

TEST(Navigation, RefusedLinkLeavesThePageAndReportsNoLoad) {
  Session session;
  session.pages["/index.html"] = [] {
    return nonce_page("<a id=l href='" + page_uri("/refused") + "'>go</a><script nonce=" +
                      std::string(test_nonce) + ">document.getElementById('l').click()</script>");
  };
  std::vector<std::string> asked;
  std::vector<std::string> finished;
  session.window.on_navigation = [&](const url::Url& target) {
    asked.push_back(target.href());
    if (target.href().ends_with("/refused")) {
      // The page that stays is still the one that asked.
      EXPECT_TRUE(session.main_window->eval("location.href='" + page_uri("/done?") +
                                            "'+encodeURIComponent(location.pathname)"));
      return false;
    }
    return true;
  };
  session.window.on_page_load = [&](Window&, const url::Url& page, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    finished.push_back(page.href());
    if (page.href().ends_with("/done?%2Findex.html")) session.quit();
  };
  session.run();

  EXPECT_EQ(asked, (std::vector<std::string>{page_uri("/index.html"), page_uri("/refused"),
                                             page_uri("/done?%2Findex.html")}));
  EXPECT_EQ(finished,
            (std::vector<std::string>{page_uri("/index.html"), page_uri("/done?%2Findex.html")}));
}

// A link marked for download that leads to another origin is a navigation
// like any other: put to the hook, refused, and never fetched or saved.
TEST(Navigation, DownloadLinkToAnotherOriginIsRefusedAndNotFetched) {
  RedirectingServer server;
  Session session;
  session.pages["/index.html"] = [&server] {
    return nonce_page("<a id=l download='statement.pdf' href='" + server.other_origin() +
                      "/elsewhere'>save</a>" + "<script nonce=" + std::string(test_nonce) +
                      ">document.getElementById('l').click()</script>");
  };
  std::vector<std::string> refused;
  int downloads = 0;
  session.window.on_navigation = [&](const url::Url& target) {
    if (target.scheme() == "zirorez") return true;
    refused.push_back(target.href());
    EXPECT_TRUE(session.main_window->navigate(parsed(page_uri("/done"))));
    return false;
  };
  session.window.on_download = [&](Window&, DownloadEvent&) {
    ++downloads;
    return false;
  };
  session.window.on_page_load = [&](Window&, const url::Url& page, LoadEvent event) {
    if (event == LoadEvent::finished && page.href().ends_with("/done")) session.quit();
  };
  session.run();

  EXPECT_EQ(refused, std::vector<std::string>{server.other_origin() + "/elsewhere"});
  EXPECT_EQ(downloads, 0);
  EXPECT_EQ(server.elsewhere_hits(), 0);
}

// ----------------------------------------------------------- page loads ----

TEST(PageLoads, StartAndEndOfEachLoadCarryItsPage) {
  Session session;
  std::vector<std::string> reports;
  session.window.on_page_load = [&](Window& window, const url::Url& page, LoadEvent event) {
    reports.push_back((event == LoadEvent::started ? "started " : "finished ") + page.href());
    if (event != LoadEvent::finished) return;
    if (page.href().ends_with("/index.html")) {
      EXPECT_TRUE(window.eval("location.href='" + page_uri("/second") + "'"));
    } else {
      session.quit();
    }
  };
  session.run();

  EXPECT_EQ(reports,
            (std::vector<std::string>{
                "started " + page_uri("/index.html"), "finished " + page_uri("/index.html"),
                "started " + page_uri("/second"), "finished " + page_uri("/second")}));
}

// ------------------------------------------------------------ scripts ----

TEST(Scripts, EvalThenReportsTheValueOrThatTheScriptDidNotRun) {
  Session session;
  std::vector<std::optional<std::string>> values;
  session.window.on_page_load = [&](Window& window, const url::Url&, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    EXPECT_TRUE(window.eval_then("1+1===2", [&](Window& same, std::optional<std::string> value) {
      values.push_back(std::move(value));
      EXPECT_TRUE(same.eval_then("throw new Error('x')", [&](Window& again,
                                                             std::optional<std::string> thrown) {
        values.push_back(std::move(thrown));
        EXPECT_TRUE(again.eval_then("({a:[1,'b']})", [&](Window&, std::optional<std::string> last) {
          values.push_back(std::move(last));
          session.quit();
        }));
      }));
    }));
  };
  session.run();

  EXPECT_EQ(values,
            (std::vector<std::optional<std::string>>{"true", std::nullopt, R"({"a":[1,"b"]})"}));
}

// --------------------------------------------------------- new windows ----

TEST(NewWindows, ScriptAndBlankTargetOpenNothingAndLeaveThePage) {
  Session session;
  session.pages["/index.html"] = [] {
    return nonce_page(
        "<a id=l target=_blank href='" + page_uri("/blank-target") + "'>new</a><script nonce=" +
        std::string(test_nonce) + ">var w=window.open('" + page_uri("/scripted") +
        "');document.title=(w===null)?'none':'opened';document.getElementById('l').click();"
        "</script>");
  };
  std::vector<std::string> requested;
  std::vector<std::string> asked;
  std::vector<std::string> finished;
  session.window.on_new_window = [&](const url::Url& target, const NewWindowFeatures&) {
    requested.push_back(target.href());
    if (target.href().ends_with("/blank-target")) {
      EXPECT_TRUE(
          session.main_window->eval("location.href='" + page_uri("/done?") + "'+document.title"));
    }
    return NewWindowResponse::allow;  // the layer opens none all the same
  };
  session.window.on_navigation = [&](const url::Url& target) {
    asked.push_back(target.href());
    return true;
  };
  session.window.on_page_load = [&](Window&, const url::Url& page, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    finished.push_back(page.href());
    if (page.href().ends_with("/done?none")) session.quit();
  };
  session.run();

  EXPECT_EQ(requested,
            (std::vector<std::string>{page_uri("/scripted"), page_uri("/blank-target")}));
  EXPECT_EQ(asked, (std::vector<std::string>{page_uri("/index.html"), page_uri("/done?none")}));
  EXPECT_EQ(finished, asked);
}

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
    server_.Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<script>location.href='/file'</script>", "text/html");
    });
    server_.Get("/file", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Disposition", disposition_);
      response.set_content("row,1", "text/csv");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~AttachmentServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string disposition_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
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

// ------------------------------------------------ requests from threads ----

struct ThreadRequestCase {
  std::string name;
  std::function<bool(Window&)> request;
};

void PrintTo(const ThreadRequestCase& row, std::ostream* out) { *out << row.name; }

class RequestsFromAnotherThread : public testing::TestWithParam<ThreadRequestCase> {};

TEST_P(RequestsFromAnotherThread, ReachThePageThroughTheEventLoop) {
  Session session;
  std::vector<std::string> finished;
  std::thread::id loop_thread = std::this_thread::get_id();
  session.window.on_page_load = [&](Window& window, const url::Url& page, LoadEvent event) {
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
    if (event != LoadEvent::finished) return;
    finished.push_back(page.href());
    if (finished.size() == 1) {
      bool delivered = false;
      std::thread([&] { delivered = GetParam().request(window); }).join();
      EXPECT_TRUE(delivered);
    } else {
      session.quit();
    }
  };
  session.run();

  EXPECT_EQ(finished,
            (std::vector<std::string>{page_uri("/index.html"), page_uri("/from-thread")}));
  // The window is gone once the application has ended.
  ASSERT_TRUE(session.main_window);
  EXPECT_FALSE(session.main_window->eval("1"));
  EXPECT_FALSE(session.main_window->navigate(parsed(page_uri("/late"))));
  EXPECT_EQ(session.app->get_window("main"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, RequestsFromAnotherThread,
                         testing::Values(ThreadRequestCase{"Eval",
                                                           [](Window& window) {
                                                             return window.eval(
                                                                 "location.href='" +
                                                                 page_uri("/from-thread") + "'");
                                                           }},
                                         ThreadRequestCase{"Navigate",
                                                           [](Window& window) {
                                                             return window.navigate(
                                                                 parsed(page_uri("/from-thread")));
                                                           }}),
                         [](const auto& row) { return row.param.name; });

// ------------------------------------------------------ end of the run ----

GtkWindow* only_toplevel() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      EXPECT_EQ(found, nullptr) << "more than one window is open";
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

void collect_widgets(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      collect_widgets(submenu, out);
    }
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr; child = child->next) {
    collect_widgets(GTK_WIDGET(child->data), out);
  }
  g_list_free(children);
}

GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> all;
  collect_widgets(root, all);
  for (GtkWidget* widget : all) {
    if (match(widget)) return widget;
  }
  return nullptr;
}

GtkWidget* menu_item(GtkWindow* window, std::string_view label) {
  return find_widget(GTK_WIDGET(window), [label](GtkWidget* widget) {
    if (!GTK_IS_MENU_ITEM(widget)) return false;
    const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    return text != nullptr && label == text;
  });
}

struct EndCase {
  std::string name;
  std::function<void(Session&)> end;
};

void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }

class EndOfRun : public testing::TestWithParam<EndCase> {};

TEST_P(EndOfRun, ReadyThenExitRequestedThenExit) {
  Session session;
  session.window.on_page_load = [&](Window&, const url::Url&, LoadEvent event) {
    if (event == LoadEvent::finished) GetParam().end(session);
  };
  session.run();

  EXPECT_EQ(session.status, 0);
  EXPECT_EQ(session.events,
            (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit_requested, RunEvent::exit}));
  EXPECT_EQ(only_toplevel(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndOfRun,
    testing::Values(EndCase{"QuitFromAnotherThread",
                            [](Session& session) { std::thread([&] { session.quit(); }).join(); }},
                    EndCase{"LastWindowClosed",
                            [](Session&) { gtk_window_close(only_toplevel()); }},
                    EndCase{"MenuExit",
                            [](Session&) {
                              GtkWidget* exit = menu_item(only_toplevel(), "_Exit");
                              ASSERT_NE(exit, nullptr);
                              gtk_menu_item_activate(GTK_MENU_ITEM(exit));
                            }},
                    EndCase{"MenuClose",
                            [](Session&) {
                              GtkWidget* close = menu_item(only_toplevel(), "Close");
                              ASSERT_NE(close, nullptr);
                              gtk_menu_item_activate(GTK_MENU_ITEM(close));
                            }}),
    [](const auto& row) { return row.param.name; });

// ------------------------------------------- with the Save dialog open ----

// The visible window with this title, or none.
GtkWindow* window_titled(std::string_view title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const gchar* text = gtk_window_get_title(window);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && text != nullptr && title == text) {
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

// The webview of the main window, or none.
GtkWidget* main_view() {
  GtkWindow* main = window_titled("zirorez");
  if (main == nullptr) return nullptr;
  return find_widget(GTK_WIDGET(main),
                     [](GtkWidget* widget) { return WEBKIT_IS_WEB_VIEW(widget); });
}

// A left click at (x, y) of `widget`, delivered as the display would.
void click(GtkWidget* widget, double x, double y) {
  GdkWindow* target = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Every way of ending the run, taken while the Save dialog is open.
const EndCase ends_during_dialog[] = {
    {"QuitFromAnotherThread",
     [](Session& session) { std::thread([&] { session.quit(); }).join(); }},
    {"MainWindowClosed", [](Session&) { gtk_window_close(window_titled("zirorez")); }},
    {"MenuExit",
     [](Session&) {
       GtkWidget* exit = menu_item(window_titled("zirorez"), "_Exit");
       ASSERT_NE(exit, nullptr);
       gtk_menu_item_activate(GTK_MENU_ITEM(exit));
     }},
    {"StopSignal", [](Session&) { std::raise(SIGTERM); }},
};

class EndWithSaveDialogOpen : public testing::TestWithParam<EndCase> {};

// The Save dialog belongs to the main window (its transient parent, so that
// the window manager keeps it over that window) and is not modal: the page
// still takes the user's clicks while it is open. Ending the run meanwhile
// ends it as ever, and the download gets its one answer: refused.
TEST_P(EndWithSaveDialogOpen, PageTakesClicksAndTheRunEnds) {
  Session session;
  session.pages["/index.html"] = [] {
    return nonce_page(
        "<a id=d1 download='statement-1.csv' href='data:text/csv,row'>s</a><script nonce=" +
        std::string(test_nonce) +
        ">var n=0;document.addEventListener('mousedown',function(){"
        "document.title='clicks '+(++n);});document.getElementById('d1').click();</script>");
  };
  std::vector<bool> answers;
  session.window.on_download = [&](Window& window, DownloadEvent& event) {
    if (!std::holds_alternative<DownloadRequested>(event)) return true;
    const bool answer = downloads::download_hook(session.app)(window, event);
    answers.push_back(answer);
    return answer;
  };

  struct Watch {
    Session* session;
    const EndCase* row;
    int phase = 0;
    int ticks = 0;
    bool dialog_modal = true;
    bool parent_is_main = false;
    bool clicks_reached = false;
    bool hung = false;
    GtkWindow* dialog = nullptr;
  } watch{&session, &GetParam()};
  const guint watcher = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto& w = *static_cast<Watch*>(data);
        ++w.ticks;
        if (w.phase == 0) {
          w.dialog = window_titled("Save the export");
          if (w.dialog == nullptr) return G_SOURCE_CONTINUE;
          w.dialog_modal = gtk_window_get_modal(w.dialog);
          w.parent_is_main = gtk_window_get_transient_for(w.dialog) != nullptr &&
                             gtk_window_get_transient_for(w.dialog) == window_titled("zirorez");
          if (GtkWidget* view = main_view()) click(view, 600, 400);
          w.phase = 1;
          w.ticks = 0;
          return G_SOURCE_CONTINUE;
        }
        if (w.phase == 1) {
          GtkWidget* view = main_view();
          const gchar* title =
              view == nullptr ? nullptr : webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
          w.clicks_reached = title != nullptr && std::string_view(title) == "clicks 1";
          if (!w.clicks_reached && w.ticks < 50) return G_SOURCE_CONTINUE;
          w.phase = 2;
          w.ticks = 0;
          w.row->end(*w.session);
          return G_SOURCE_CONTINUE;
        }
        // The run should have ended by now; a dialog that kept it going is
        // answered here so that the test ends.
        if (w.ticks < 150) return G_SOURCE_CONTINUE;
        w.hung = true;
        if (GtkWindow* dialog = window_titled("Save the export"); dialog && GTK_IS_DIALOG(dialog)) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
        return G_SOURCE_REMOVE;
      },
      &watch);
  session.run();
  if (!watch.hung) g_source_remove(watcher);

  EXPECT_EQ(watch.phase, 2) << "the Save dialog did not open";
  EXPECT_FALSE(watch.dialog_modal);
  EXPECT_TRUE(watch.parent_is_main) << "the Save dialog does not belong to the main window";
  EXPECT_TRUE(watch.clicks_reached) << "the page did not get the click";
  EXPECT_FALSE(watch.hung) << "the run went on with the Save dialog open";
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(session.status, 0);
  EXPECT_EQ(session.events,
            (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit_requested, RunEvent::exit}));
  EXPECT_EQ(window_titled("Save the export"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, EndWithSaveDialogOpen, testing::ValuesIn(ends_during_dialog),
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

// A failed setup is a fatal stop: the reason on the standard error stream,
// status 1, and no run event at all (a ready event would end the child
// with status 2).
TEST(SetupDeathTest, AnErrorStopsTheProcessBeforeReady) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Session session;
        session.run([](const AppHandle&) -> Result<void> { return Error{"no window today"}; });
        std::_Exit(session.events.empty() ? 3 : 2);
      },
      testing::ExitedWithCode(1), "zirorez could not start: no window today");
}

TEST(FatalStopDeathTest, TellsTheReasonAndEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal_stop("the reason, in full"), testing::ExitedWithCode(1), "the reason, in full");
}

// ----------------------------------------------------- the window itself ----

TEST(WindowLayout, PageAreaHasTheInnerSizeAndTheTitleStaysFixed) {
  Session session;
  session.pages["/index.html"] = [] {
    AssetResponse page = nonce_page("<p>titled</p>");
    page.body = "<!doctype html><title>Another title</title><p>titled</p>";
    return page;
  };
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string title;
  std::vector<std::string> menus;
  session.window.on_page_load = [&](Window&, const url::Url&, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    GtkWindow* window = only_toplevel();
    title = gtk_window_get_title(window);
    GtkWidget* view = find_widget(GTK_WIDGET(window),
                                  [](GtkWidget* widget) { return WEBKIT_IS_WEB_VIEW(widget); });
    width = gtk_widget_get_allocated_width(view);
    height = gtk_widget_get_allocated_height(view);
    gtk_widget_get_preferred_width(view, &min_width, nullptr);
    gtk_widget_get_preferred_height(view, &min_height, nullptr);
    GtkWidget* bar =
        find_widget(GTK_WIDGET(window), [](GtkWidget* widget) { return GTK_IS_MENU_BAR(widget); });
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* top = tops; top != nullptr; top = top->next) {
      menus.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(top->data)));
    }
    g_list_free(tops);
    session.quit();
  };
  session.run();

  EXPECT_EQ(title, "zirorez");
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 860);
  EXPECT_EQ(min_width, 900);
  EXPECT_EQ(min_height, 600);
  EXPECT_EQ(menus, (std::vector<std::string>{"_File", "Edit"}));
}

TEST(WindowLayout, EveryWindowGetsTheApplicationIcons) {
  Session session;
  std::vector<int> sizes;
  session.window.on_page_load = [&](Window&, const url::Url&, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    GList* icons = gtk_window_get_icon_list(only_toplevel());
    if (icons == nullptr) icons = gtk_window_get_default_icon_list();
    for (GList* icon = icons; icon != nullptr; icon = icon->next) {
      sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(icon->data)));
    }
    g_list_free(icons);
    session.quit();
  };
  session.run();

  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{32, 128, 256}));
}

// ------------------------------------- a desktop application's window ----

// Runs the event loop until `done` holds, for at most `seconds`; returns
// whether it held. For use inside a scenario (see `drive`).
bool wait_for(const std::function<bool()>& done, int seconds = 30) {
  const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  // Wakes the loop up now and then, so that `done` is looked at again.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

// Runs `task` on the event loop, soon.
void post_task(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `script` in the page and returns its value as text ("(failed)" when
// it threw).
std::string run_js(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& out = *static_cast<Answer*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value == nullptr) {
          out.text = "(failed)";
        } else {
          gchar* text = jsc_value_to_string(value);
          out.text = text;
          g_free(text);
          g_object_unref(value);
        }
        out.done = true;
      },
      &answer);
  EXPECT_TRUE(wait_for([&] { return answer.done; })) << "no answer to " << script;
  return answer.text;
}

// The webview of the only window.
WebKitWebView* the_view() {
  GtkWindow* window = only_toplevel();
  if (window == nullptr) return nullptr;
  return WEBKIT_WEB_VIEW(find_widget(GTK_WIDGET(window),
                                     [](GtkWidget* widget) { return WEBKIT_IS_WEB_VIEW(widget); }));
}

// A key pressed and released on the window, as the keyboard delivers it:
// with the key's code, and with Shift where the key needs it.
void press_key(guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
  GtkWindow* window = only_toplevel();
  ASSERT_NE(window, nullptr);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  ASSERT_GT(count, 0) << "no key gives " << gdk_keyval_name(keyval);
  guint state = modifiers;
  // The keypad's digits come with Num Lock on, other second-level keys with
  // Shift.
  const bool keypad = keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9;
  if (keys[0].level == 1) state |= keypad ? GDK_MOD2_MASK : GDK_SHIFT_MASK;
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// A press and release of mouse button `button` at (x, y) of the page.
void press_button(guint button, double x, double y) {
  GtkWidget* view = GTK_WIDGET(the_view());
  ASSERT_NE(view, nullptr);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = button;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// A notch of the mouse wheel over the page, with `modifiers` held.
void turn_wheel(GdkScrollDirection direction, GdkModifierType modifiers) {
  GtkWidget* view = GTK_WIDGET(the_view());
  ASSERT_NE(view, nullptr);
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->scroll.time = GDK_CURRENT_TIME;
  event->scroll.x = 200;
  event->scroll.y = 200;
  event->scroll.direction = direction;
  event->scroll.state = modifiers;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Runs `scenario` once the page at `path` has first finished loading, outside
// the hook, then ends the run.
void drive(Session& session, std::string path, std::function<void(WebKitWebView*)> scenario) {
  auto started = std::make_shared<bool>(false);
  session.window.on_page_load = [&session, path = std::move(path), scenario = std::move(scenario),
                                 started](Window&, const url::Url& page, LoadEvent event) {
    if (event != LoadEvent::finished || *started || !page.href().ends_with(path)) return;
    *started = true;
    post_task([&session, scenario] {
      scenario(the_view());
      session.quit();
    });
  };
}

// A page script that logs each key the page gets into `keys`, as
// "Control+a" and the like.
const std::string key_log_script =
    "var keys=[];addEventListener('keydown',function(e){keys.push((e.ctrlKey?'Control+':'')+"
    "(e.altKey?'Alt+':'')+e.key);});";

std::string script_tag(const std::string& code) {
  return "<script nonce=" + std::string(test_nonce) + ">" + code + "</script>";
}

// ---- context menu

// The menu items' actions by WebKit's names ("copy", "reload"); "-" for a
// separator.
std::vector<std::string> action_names(WebKitContextMenu* menu) {
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  std::vector<std::string> names;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_is_separator(entry)) {
      names.emplace_back("-");
      continue;
    }
    GEnumValue* value = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(entry));
    names.emplace_back(value != nullptr ? value->value_nick : "?");
  }
  g_type_class_unref(actions);
  return names;
}

struct ContextMenuCase {
  std::string name;
  std::string target;                // the id of the element clicked; none: the page's empty part
  std::vector<std::string> offered;  // among what WebKit offers there
  std::vector<std::string> shown;    // what the menu shows; none: no menu
};

void PrintTo(const ContextMenuCase& row, std::ostream* out) { *out << row.name; }

class ContextMenu : public testing::TestWithParam<ContextMenuCase> {};

// A right-click on each kind of thing in a page: WebKit offers its browser
// items, and the menu keeps only what edits and copies.
TEST_P(ContextMenu, ShowsOnlyWhatEditsAndCopies) {
  const ContextMenuCase& row = GetParam();
  Session session;
  session.pages["/picture.svg"] = [] {
    return AssetResponse{
        "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='80'>"
        "<rect width='120' height='80' fill='#357'/></svg>",
        "image/svg+xml",
        {}};
  };
  session.pages["/index.html"] = [] {
    return nonce_page(
        "<p><a id=link href='http://127.0.0.1:9/statement.pdf'>a statement elsewhere</a></p>"
        "<p><img id=image src='/picture.svg' width=120 height=80></p>"
        "<p id=words>Some words to copy</p><p><input id=field value='typed text'></p>" +
        script_tag("getSelection().selectAllChildren(document.getElementById('words'));"));
  };
  std::vector<std::string> offered;
  std::vector<std::string> shown;
  int offers = 0;
  int shows = 0;
  drive(session, "/index.html", [&](WebKitWebView* view) {
    // What WebKit offers, before the window's own handler sees it.
    const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
    struct Seen {
      std::vector<std::string>* names;
      int* count;
    } seen{&offered, &offers};
    const gulong hook = g_signal_add_emission_hook(
        signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
          auto& out = *static_cast<Seen*>(data);
          *out.names = action_names(WEBKIT_CONTEXT_MENU(g_value_get_object(&values[1])));
          ++*out.count;
          return TRUE;
        },
        &seen, nullptr);
    // What the menu would show: the window's handler has run, and has not
    // ended the signal by showing nothing. Nothing pops up in the test.
    Seen kept{&shown, &shows};
    const gulong handler =
        g_signal_connect(view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult*, gpointer data) -> gboolean {
                           auto& out = *static_cast<Seen*>(data);
                           *out.names = action_names(menu);
                           ++*out.count;
                           return TRUE;
                         }),
                         &kept);
    double x = 700;
    double y = 500;
    if (!row.target.empty()) {
      const std::string where =
          run_js(view, "var r=document.getElementById('" + row.target +
                           "').getBoundingClientRect();(r.left+8)+' '+(r.top+r.height/2)");
      std::istringstream(where) >> x >> y;
    }
    press_button(3, x, y);
    EXPECT_TRUE(wait_for([&] { return offers > 0; })) << "no context menu was asked for";
    // The window's handler runs in the same emission as the hook.
    g_signal_remove_emission_hook(signal, hook);
    g_signal_handler_disconnect(view, handler);
  });
  session.run();

  for (const std::string& action : row.offered) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), action), offered.end())
        << "WebKit no longer offers " << action << "; offered: " << testing::PrintToString(offered);
  }
  if (row.shown.empty()) {
    EXPECT_EQ(shows, 0) << "a menu was shown: " << testing::PrintToString(shown);
  } else {
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(shown, row.shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ContextMenu,
    testing::Values(ContextMenuCase{"Link",
                                    "link",
                                    {"open-link", "open-link-in-new-window",
                                     "download-link-to-disk", "copy-link-to-clipboard"},
                                    {}},
                    ContextMenuCase{"Image",
                                    "image",
                                    {"open-image-in-new-window", "download-image-to-disk",
                                     "copy-image-to-clipboard", "copy-image-url-to-clipboard"},
                                    {"copy-image-to-clipboard"}},
                    // Besides Copy, WebKit offers "Copy Link with Highlight", an address.
                    ContextMenuCase{"SelectedText", "words", {"copy", "custom"}, {"copy"}},
                    ContextMenuCase{"TextField",
                                    "field",
                                    {"cut", "copy", "paste", "select-all"},
                                    {"cut", "copy", "paste", "delete", "-", "select-all",
                                     "insert-emoji", "-", "unicode"}},
                    ContextMenuCase{"PlainPage", "", {"go-back", "go-forward", "reload"}, {}}),
    [](const auto& row) { return row.param.name; });

// ---- the page's keys and the browser's

// The page's last logged key (see key_log_script).
std::string last_key(WebKitWebView* view) { return run_js(view, "String(keys[keys.length-1])"); }

// Presses Shift, a key that nothing acts on, and waits until the page has
// seen it: WebKit hands the page one key at a time, so the page has then
// seen every key pressed before. What the window does with a key that the
// page did not take may come a little later; the tests wait for it.
void settle(WebKitWebView* view) {
  press_key(GDK_KEY_Shift_L);
  EXPECT_TRUE(wait_for([&] { return last_key(view) == "Shift"; }));
}

// Waits until the page at `path` has loaded in `view`.
bool wait_for_page(WebKitWebView* view, std::string_view path) {
  return wait_for([&] {
    const gchar* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri).ends_with(path) &&
           !webkit_web_view_is_loading(view);
  });
}

// Loads `path` of the application's scheme by script, as a page's link would.
void go_to(WebKitWebView* view, const std::string& path) {
  run_js(view, "location.href='" + page_uri(path) + "'");
  EXPECT_TRUE(wait_for_page(view, path)) << path;
}

Page logging_page(const std::string& body = "<p>page</p>", const std::string& code = "") {
  return [body, code] { return nonce_page(body + script_tag(key_log_script + code)); };
}

struct BrowserInput {
  std::string name;
  std::function<void()> press;
  std::string page_key;  // what the page's keydown sees; none for a mouse button
};

// WebKitGTK binds no browser command: reload, history, developer tools, find
// and print keys and the mouse's back and forward buttons reach the page as
// plain input, and nothing reloads, goes back or forward, or opens.
TEST(BrowserCommands, NoneIsBoundAndThePageStaysAsItIs) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const BrowserInput inputs[] = {
      {"F5", [] { press_key(GDK_KEY_F5); }, "F5"},
      {"Ctrl+R", [&] { press_key(GDK_KEY_r, ctrl); }, "Control+r"},
      {"Ctrl+Shift+R", [&] { press_key(GDK_KEY_R, ctrl_shift); }, "Control+R"},
      {"Alt+Left", [] { press_key(GDK_KEY_Left, GDK_MOD1_MASK); }, "Alt+ArrowLeft"},
      {"Alt+Right", [] { press_key(GDK_KEY_Right, GDK_MOD1_MASK); }, "Alt+ArrowRight"},
      {"BackSpace", [] { press_key(GDK_KEY_BackSpace); }, "Backspace"},
      {"Back key", [] { press_key(GDK_KEY_Back); }, "BrowserBack"},
      {"Forward key", [] { press_key(GDK_KEY_Forward); }, "BrowserForward"},
      {"F12", [] { press_key(GDK_KEY_F12); }, "F12"},
      {"Ctrl+Shift+I", [&] { press_key(GDK_KEY_I, ctrl_shift); }, "Control+I"},
      {"Ctrl+F", [&] { press_key(GDK_KEY_f, ctrl); }, "Control+f"},
      {"Ctrl+P", [&] { press_key(GDK_KEY_p, ctrl); }, "Control+p"},
      {"mouse back button", [] { press_button(8, 300, 300); }, ""},
      {"mouse forward button", [] { press_button(9, 300, 300); }, ""},
  };
  Session session;
  session.menu = shell::standard_menu();
  for (const char* path : {"/index.html", "/second", "/third"}) {
    session.pages[path] = logging_page();
  }
  int asked = 0;
  session.window.on_navigation = [&](const url::Url&) {
    ++asked;
    return true;
  };
  drive(session, "/index.html", [&](WebKitWebView* view) {
    go_to(view, "/second");
    go_to(view, "/third");
    webkit_web_view_go_back(view);
    ASSERT_TRUE(wait_for_page(view, "/second"));
    ASSERT_TRUE(webkit_web_view_can_go_back(view) && webkit_web_view_can_go_forward(view));
    run_js(view, "window.marker='kept'");
    const int asked_before = asked;
    for (const BrowserInput& input : inputs) {
      input.press();
      settle(view);
      if (!input.page_key.empty()) {
        EXPECT_EQ(run_js(view, "String(keys[keys.length-2])"), input.page_key) << input.name;
      }
      EXPECT_EQ(asked, asked_before) << input.name << " asked for a navigation";
      EXPECT_EQ(run_js(view, "location.pathname+' '+window.marker"), "/second kept") << input.name;
      EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0) << input.name;
      EXPECT_NE(only_toplevel(), nullptr) << input.name;  // and no other window opened
    }
  });
  session.run();
}

// After the hand-over to the backend's page, no way leads back to the start
// page: WebKit asks the navigation hook for history navigations too.
TEST(Navigation, StartPageIsRefusedOnceTheBackendPageHasBeenShown) {
  RedirectingServer server;
  Session session;
  std::optional<std::string> backend;
  std::vector<std::string> refused;
  session.window.on_navigation = [&](const url::Url& target) {
    const bool admitted =
        bridge::allow_navigation_with(target, session.app->asset_serving(), backend);
    if (!admitted) refused.push_back(target.href());
    return admitted;
  };
  const std::function<void(WebKitWebView*)> ways[] = {
      [](WebKitWebView* view) { webkit_web_view_go_back(view); },
      [](WebKitWebView* view) { run_js(view, "history.back()"); },
      [](WebKitWebView* view) { run_js(view, "location.href='" + page_uri("/index.html") + "'"); },
  };
  drive(session, "/index.html", [&](WebKitWebView* view) {
    // The hand-over: the backend's origin is recorded, then its page shown.
    backend = server.origin();
    EXPECT_TRUE(session.main_window->navigate(parsed(server.origin() + "/done")));
    ASSERT_TRUE(wait_for_page(view, "/done"));
    run_js(view, "window.marker='kept'");
    for (const auto& way : ways) {
      const std::size_t before = refused.size();
      way(view);
      EXPECT_TRUE(wait_for([&] { return refused.size() > before; }));
      EXPECT_EQ(run_js(view, "location.href+' '+window.marker"), server.origin() + "/done kept");
    }
  });
  session.run();

  EXPECT_EQ(refused, std::vector<std::string>(std::size(ways), page_uri("/index.html")));
}

// Every widget under `root`, the webview's own (its dialogs) included.
GtkWidget* find_any_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const std::function<bool(GtkWidget*)>* match;
    GtkWidget* found = nullptr;
  } search{&match};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto& s = *static_cast<Search*>(data);
        if (s.found == nullptr) s.found = find_any_widget(child, *s.match);
      },
      &search);
  return search.found;
}

GtkWidget* button_labelled(std::string_view label) {
  GtkWindow* window = only_toplevel();
  if (window == nullptr) return nullptr;
  return find_any_widget(GTK_WIDGET(window), [label](GtkWidget* widget) {
    const gchar* text = GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
    return text != nullptr && label == text && gtk_widget_get_mapped(widget);
  });
}

// The editing keys go to the page first: its handlers see them, WebKit's
// editing acts on them once (the menu's same command does not act again),
// and a page that takes one (its own select-all) keeps it.
TEST(PageKeys, EditingKeysReachThePageAndActOnce) {
  Session session;
  session.menu = shell::standard_menu();
  session.pages["/index.html"] = logging_page(
      "<p id=rows>Row one</p><input id=field>",
      "addEventListener('keydown',function(e){if(e.ctrlKey&&e.key=='a'&&"
      "document.activeElement.id!='field'){e.preventDefault();document.title='rows selected';}});");
  drive(session, "/index.html", [&](WebKitWebView* view) {
    run_js(view,
           "var f=document.getElementById('field');f.focus();f.value='abc';"
           "f.setSelectionRange(3,3);1");
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    struct Step {
      guint key;
      GdkModifierType modifiers;
      std::string field;  // its value and selection afterwards
    } steps[] = {
        {GDK_KEY_a, ctrl, "abc [0,3]"},
        {GDK_KEY_c, ctrl, "abc [0,3]"},
        {GDK_KEY_End, {}, "abc [3,3]"},
        {GDK_KEY_v, ctrl, "abcabc [6,6]"},
        {GDK_KEY_v, ctrl, "abcabcabc [9,9]"},
        {GDK_KEY_z, ctrl, "abcabc [6,6]"},
        {GDK_KEY_Z, ctrl_shift, "abcabcabc [9,9]"},
        {GDK_KEY_a, ctrl, "abcabcabc [0,9]"},
        {GDK_KEY_x, ctrl, " [0,0]"},
    };
    for (const Step& step : steps) {
      press_key(step.key, step.modifiers);
      settle(view);
      std::string field;
      EXPECT_TRUE(wait_for([&] {
        field = run_js(view, "f.value+' ['+f.selectionStart+','+f.selectionEnd+']'");
        return field == step.field;
      })) << "after "
          << gdk_keyval_name(step.key) << ": " << field;
    }
    EXPECT_EQ(run_js(view, "keys.filter(function(k){return k!='Shift'}).join(' ')"),
              "Control+a Control+c End Control+v Control+v Control+z Control+Z Control+a "
              "Control+x");
    // Outside the field the page takes Ctrl+A for itself.
    run_js(view, "f.blur();getSelection().removeAllRanges();1");
    press_key(GDK_KEY_a, ctrl);
    settle(view);
    EXPECT_EQ(run_js(view, "document.title+' ['+getSelection().toString()+']'"),
              "rows selected []");
  });
  session.run();
}

// In a page's prompt() box, Ctrl+A and Ctrl+V edit the box, not the page.
TEST(PageKeys, EditingKeysInAPromptEditTheBox) {
  Session session;
  session.menu = shell::standard_menu();
  session.pages["/index.html"] = logging_page("<p>Row one</p>");
  drive(session, "/index.html", [&](WebKitWebView* view) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted", -1);
    run_js(view, "setTimeout(function(){document.title='answer:'+prompt('Name','default')},0);1");
    ASSERT_TRUE(wait_for([] {
      GtkWidget* focus = gtk_window_get_focus(only_toplevel());
      return focus != nullptr && GTK_IS_ENTRY(focus);
    })) << "the prompt box did not show";
    GtkWidget* entry = gtk_window_get_focus(only_toplevel());
    // Ctrl+A selects the box's text, and the paste replaces it.
    press_key(GDK_KEY_a, GDK_CONTROL_MASK);
    press_key(GDK_KEY_v, GDK_CONTROL_MASK);
    EXPECT_TRUE(wait_for([&] {
      return gtk_entry_get_text(GTK_ENTRY(entry)) == std::string("pasted");
    })) << gtk_entry_get_text(GTK_ENTRY(entry));
    press_key(GDK_KEY_Return);
    EXPECT_TRUE(wait_for([&] {
      const gchar* title = webkit_web_view_get_title(view);
      return title != nullptr && std::string_view(title) == "answer:pasted";
    })) << webkit_web_view_get_title(view);
    EXPECT_EQ(run_js(view, "getSelection().toString()"), "");
  });
  session.run();
}

// Ctrl with plus (also = and the keypad's +), minus and 0, and with the
// wheel, zoom the page in the menu's steps; the wheel alone does not.
TEST(Zoom, KeysAndCtrlWheelChangeTheZoomLevel) {
  Session session;
  session.menu = shell::standard_menu();
  session.pages["/index.html"] = logging_page();
  const auto ctrl = GDK_CONTROL_MASK;
  const auto none = static_cast<GdkModifierType>(0);
  struct Step {
    std::string name;
    std::function<void()> input;
    double level;
  } steps[] = {
      {"Ctrl+plus", [&] { press_key(GDK_KEY_plus, ctrl); }, 1.1},
      {"Ctrl+=", [&] { press_key(GDK_KEY_equal, ctrl); }, 1.25},
      {"Ctrl+keypad plus", [&] { press_key(GDK_KEY_KP_Add, ctrl); }, 1.5},
      {"Ctrl+minus", [&] { press_key(GDK_KEY_minus, ctrl); }, 1.25},
      {"Ctrl+keypad minus", [&] { press_key(GDK_KEY_KP_Subtract, ctrl); }, 1.1},
      {"Ctrl+0", [&] { press_key(GDK_KEY_0, ctrl); }, 1.0},
      {"Ctrl+wheel up", [&] { turn_wheel(GDK_SCROLL_UP, ctrl); }, 1.1},
      {"Ctrl+keypad 0", [&] { press_key(GDK_KEY_KP_0, ctrl); }, 1.0},
      {"Ctrl+wheel down", [&] { turn_wheel(GDK_SCROLL_DOWN, ctrl); }, 0.9},
      {"wheel down", [&] { turn_wheel(GDK_SCROLL_DOWN, none); }, 0.9},
  };
  drive(session, "/index.html", [&](WebKitWebView* view) {
    for (const Step& step : steps) {
      step.input();
      settle(view);
      EXPECT_TRUE(wait_for([&] {
        return std::abs(webkit_web_view_get_zoom_level(view) - step.level) < 1e-9;
      })) << step.name
          << ": " << webkit_web_view_get_zoom_level(view);
    }
  });
  session.run();
}

// A pointing device whose events say they come from `source`, as GTK names
// the device a scroll comes from (a wheel, a touchpad). Never plugged in:
// it only labels synthesized events. Made as the X display's own kind of
// device, found by its type's name (the X11 header's macros would clash
// with the test's other headers).
GdkDevice* scroll_source(GdkInputSource source) {
  GdkDisplay* display = gdk_display_get_default();
  const GType device_type = g_type_from_name("GdkX11DeviceXI2");
  EXPECT_NE(device_type, G_TYPE_INVALID);
  return GDK_DEVICE(g_object_new(device_type, "display", display, "name", "zirorez test scroller",
                                 "type", GDK_DEVICE_TYPE_SLAVE, "input-source", source,
                                 "input-mode", GDK_MODE_SCREEN, "has-cursor", FALSE, "device-id",
                                 4242, nullptr));
}

// A smooth scroll of `delta_y` over the page with Ctrl held, from `source`.
void scroll_smoothly(double delta_y, GdkDevice* source) {
  GtkWidget* view = GTK_WIDGET(the_view());
  ASSERT_NE(view, nullptr);
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->scroll.time = GDK_CURRENT_TIME;
  event->scroll.x = 200;
  event->scroll.y = 200;
  event->scroll.direction = GDK_SCROLL_SMOOTH;
  event->scroll.delta_y = delta_y;
  event->scroll.state = GDK_CONTROL_MASK;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gdk_event_set_source_device(event, source);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// GTK hands a wheel to the webview as smooth scrolls, one a notch, of the
// compositor's size: 1.0 under X11 and weston's X11 backend (measured),
// 1.5 under compositors that pass on libinput's 15 degrees a notch. A
// high-resolution wheel reports parts of a notch; a touchpad small deltas.
struct SmoothScrolls {
  std::string name;
  GdkInputSource source;
  std::vector<double> deltas;
  double level;  // the zoom level after them, from 100 %
  friend void PrintTo(const SmoothScrolls& row, std::ostream* out) { *out << row.name; }
};

std::vector<double> repeated(double delta, int times) {
  return std::vector<double>(static_cast<std::size_t>(times), delta);
}

class ZoomBySmoothScrolls : public testing::TestWithParam<SmoothScrolls> {};

// Ctrl with a wheel zooms one step a notch, whatever a notch's size; with a
// touchpad the deltas add up to steps of 1, in both directions.
TEST_P(ZoomBySmoothScrolls, WheelZoomsAStepANotchAndTouchpadDeltasAddUp) {
  const SmoothScrolls& row = GetParam();
  Session session;
  session.pages["/index.html"] = logging_page();
  drive(session, "/index.html", [&](WebKitWebView* view) {
    GdkDevice* source = scroll_source(row.source);
    for (const double delta : row.deltas) scroll_smoothly(delta, source);
    settle(view);
    EXPECT_TRUE(wait_for([&] {
      return std::abs(webkit_web_view_get_zoom_level(view) - row.level) < 1e-9;
    })) << webkit_web_view_get_zoom_level(view);
    g_object_unref(source);
  });
  session.run();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ZoomBySmoothScrolls,
    testing::Values(
        // 100 % → 110 % → 125 % → 150 %.
        SmoothScrolls{"WheelNotchesOfOne", GDK_SOURCE_MOUSE, repeated(-1.0, 3), 1.5},
        // Four notches, four steps (added up, they made six: 250 %).
        SmoothScrolls{"WheelNotchesOfOneAndAHalf", GDK_SOURCE_MOUSE, repeated(-1.5, 4), 1.75},
        SmoothScrolls{"WheelNotchesOfOneAndAHalfDown", GDK_SOURCE_MOUSE, repeated(1.5, 3), 0.75},
        // Two notches of 1.0 in eighths.
        SmoothScrolls{"HighResolutionWheel", GDK_SOURCE_MOUSE, repeated(-0.125, 16), 1.25},
        // Deltas adding up to 6: six steps.
        SmoothScrolls{"TouchpadLargeDeltas", GDK_SOURCE_TOUCHPAD, repeated(-1.5, 4), 2.5},
        // Adding up to 2: two steps.
        SmoothScrolls{"TouchpadSmallDeltas", GDK_SOURCE_TOUCHPAD, repeated(-0.25, 8), 1.25},
        // 0.75 in, 0.5 out, 0.75 in: one step in.
        SmoothScrolls{"TouchpadBackAndForth", GDK_SOURCE_TOUCHPAD,
                      std::vector<double>{-0.75, 0.5, -0.75}, 1.1}),
    [](const auto& row) { return row.param.name; });

// ---- sizes

// The window and its minimum fit the work area of its screen, and a screen
// with room keeps the sizes asked for. Run on the tests' large screen, and
// (see CMakeLists.txt) on a small one and on a large one at twice the scale,
// which both give 800 × 500 logical pixels.
TEST(WindowSizes, StartAndMinimumFitTheScreen) {
  Session session;
  drive(session, "/index.html", [&](WebKitWebView* view) {
    GtkWidget* window = GTK_WIDGET(only_toplevel());
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gtk_widget_get_display(window),
                                                               gtk_widget_get_window(window)),
                             &area);
    const int page_width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
    const int page_height = gtk_widget_get_allocated_height(GTK_WIDGET(view));
    int min_width = 0;
    int min_height = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(view), &min_width, nullptr);
    gtk_widget_get_preferred_height(GTK_WIDGET(view), &min_height, nullptr);
    EXPECT_LE(gtk_widget_get_allocated_width(window), area.width);
    EXPECT_LE(gtk_widget_get_allocated_height(window), area.height);
    EXPECT_LE(min_width, page_width);
    EXPECT_LE(min_height, page_height);
    // Room for the page area, the menu bar and a window manager's frame.
    if (area.width >= 1280 + 100 && area.height >= 860 + 100) {
      EXPECT_EQ(page_width, 1280);
      EXPECT_EQ(page_height, 860);
      EXPECT_EQ(min_width, 900);
      EXPECT_EQ(min_height, 600);
    } else {
      EXPECT_LT(page_height, 860) << "the page area was not fitted to " << area.width << "x"
                                  << area.height;
    }
    std::cerr << "work area " << area.width << "x" << area.height << ", page area " << page_width
              << "x" << page_height << ", minimum " << min_width << "x" << min_height << "\n";
  });
  session.run();
}

// ---- closing

struct CloseCase {
  std::string name;
  std::function<void(WebKitWebView*)> close;
};

void PrintTo(const CloseCase& row, std::ostream* out) { *out << row.name; }

class Closing : public testing::TestWithParam<CloseCase> {};

// Each way of closing gives the page its beforeunload. A page with unsaved
// work asks; the user chooses to stay, and the window and the application go
// on. Without unsaved work the page lets it go, and the run ends. The page
// has navigated once (as the main window has, from the start page to the
// backend's page).
TEST_P(Closing, ThePageIsAskedFirst) {
  Session session;
  session.menu = shell::standard_menu();
  session.pages["/index.html"] = logging_page();
  session.pages["/work"] =
      logging_page("<input id=field>",
                   "var unsaved=true;addEventListener('beforeunload',function(e){if(unsaved){"
                   "e.preventDefault();e.returnValue='unsaved';}});");
  std::vector<RunEvent> events_after_stay;
  bool stayed = false;
  drive(session, "/index.html", [&](WebKitWebView* view) {
    go_to(view, "/work");
    run_js(view, "document.getElementById('field').focus();1");
    press_key(GDK_KEY_a);
    settle(view);
    GetParam().close(view);
    ASSERT_TRUE(wait_for([] { return button_labelled("Stay on Page") != nullptr; }))
        << "the page was not asked";
    gtk_button_clicked(GTK_BUTTON(button_labelled("Stay on Page")));
    EXPECT_TRUE(wait_for([] { return button_labelled("Stay on Page") == nullptr; }));
    settle(view);
    stayed = only_toplevel() != nullptr;
    events_after_stay = session.events;
    run_js(view, "unsaved=false;1");
    GetParam().close(view);
    EXPECT_TRUE(wait_for([] { return only_toplevel() == nullptr; })) << "the window stayed";
  });
  session.run();

  EXPECT_TRUE(stayed);
  EXPECT_EQ(events_after_stay, std::vector<RunEvent>{RunEvent::ready});
  EXPECT_EQ(session.status, 0);
  EXPECT_EQ(session.events,
            (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit_requested, RunEvent::exit}));
}

void activate_menu_item(std::string_view label) {
  GtkWidget* item = menu_item(only_toplevel(), label);
  ASSERT_NE(item, nullptr) << label;
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Closing,
    testing::Values(
        CloseCase{"CloseButton", [](WebKitWebView*) { gtk_window_close(only_toplevel()); }},
        CloseCase{"MenuClose", [](WebKitWebView*) { activate_menu_item("Close"); }},
        CloseCase{"MenuExit", [](WebKitWebView*) { activate_menu_item("_Exit"); }},
        CloseCase{"CtrlW", [](WebKitWebView*) { press_key(GDK_KEY_w, GDK_CONTROL_MASK); }},
        CloseCase{"CtrlQ", [](WebKitWebView*) { press_key(GDK_KEY_q, GDK_CONTROL_MASK); }},
        CloseCase{"ScriptClose", [](WebKitWebView* view) { run_js(view, "window.close();1"); }}),
    [](const auto& row) { return row.param.name; });

// The user closes the window just as the program sends it elsewhere (its
// backend has ended, and the window is sent from the backend's page to the
// start page to say so), in either order: the window closes all the same.
struct SentElsewhereCase {
  std::string name;
  bool close_first;
};

void PrintTo(const SentElsewhereCase& row, std::ostream* out) { *out << row.name; }

class ClosingWhileSentElsewhere : public testing::TestWithParam<SentElsewhereCase> {};

TEST_P(ClosingWhileSentElsewhere, TheWindowStillCloses) {
  RedirectingServer server;
  Session session;
  session.window.content = parsed(server.origin() + "/done");
  drive(session, "/done", [&](WebKitWebView* view) {
    if (GetParam().close_first) {
      gtk_window_close(only_toplevel());
      EXPECT_TRUE(session.main_window->navigate(parsed(page_uri("/index.html"))));
    } else {
      EXPECT_TRUE(session.main_window->navigate(parsed(page_uri("/index.html"))));
      EXPECT_TRUE(wait_for([view] { return webkit_web_view_is_loading(view) != FALSE; }));
      gtk_window_close(only_toplevel());
    }
    EXPECT_TRUE(wait_for([] { return only_toplevel() == nullptr; }, 10)) << "the window stayed";
  });
  session.run();

  EXPECT_EQ(session.status, 0);
  EXPECT_EQ(session.events,
            (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit_requested, RunEvent::exit}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ClosingWhileSentElsewhere,
                         testing::Values(SentElsewhereCase{"CloseThenNavigate", true},
                                         SentElsewhereCase{"NavigateThenClose", false}),
                         [](const auto& row) { return row.param.name; });

// A page that takes Ctrl+W and Ctrl+Q for itself (its own tabs, say) keeps
// them, as it keeps every other key; the menu still closes the window.
TEST(PageKeys, APageThatTakesCtrlWAndCtrlQKeepsThem) {
  Session session;
  session.menu = shell::standard_menu();
  session.pages["/index.html"] =
      logging_page("<p>tabs</p>",
                   "addEventListener('keydown',function(e){if(e.ctrlKey&&(e.key=='w'||e.key=='q'))"
                   "e.preventDefault();});");
  bool kept = false;
  drive(session, "/index.html", [&](WebKitWebView* view) {
    press_key(GDK_KEY_w, GDK_CONTROL_MASK);
    press_key(GDK_KEY_q, GDK_CONTROL_MASK);
    settle(view);
    EXPECT_EQ(run_js(view, "keys.join(' ')"), "Control+w Control+q Shift");
    kept = only_toplevel() != nullptr && session.events == std::vector<RunEvent>{RunEvent::ready};
    activate_menu_item("Close");
    EXPECT_TRUE(wait_for([] { return only_toplevel() == nullptr; }));
  });
  session.run();

  EXPECT_TRUE(kept);
  EXPECT_EQ(session.events,
            (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit_requested, RunEvent::exit}));
}

// ---- the page's web process

// This process's WebKit web processes: its children, or their children when
// the web process runs in a sandbox.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const auto process = test_support::process_state(pid);
    if (!process || process->name.rfind("WebKitWebProces", 0) != 0) continue;
    const auto parent = test_support::process_state(process->parent);
    if (process->parent == ::getpid() || (parent && parent->parent == ::getpid())) {
      found.push_back(pid);
    }
  }
  return found;
}

// A web process that crashes (here: is killed) leaves the view empty; the
// window loads its page again in a new one, and the page runs afresh.
TEST(WebProcess, PageIsLoadedAgainAfterItsProcessEnds) {
  Session session;
  session.pages["/index.html"] = [] {
    return nonce_page("<p>statement</p>" + script_tag("var mark='loaded';"));
  };
  drive(session, "/index.html", [&](WebKitWebView* view) {
    EXPECT_EQ(run_js(view, "mark='changed'"), "changed");
    const std::vector<pid_t> processes = web_processes();
    ASSERT_FALSE(processes.empty()) << "no web process found";
    for (pid_t pid : processes) ::kill(pid, SIGKILL);
    EXPECT_TRUE(wait_for([&] {
      return std::count(session.asset_requests.begin(), session.asset_requests.end(),
                        "/index.html") == 2 &&
             !webkit_web_view_is_loading(view);
    })) << "the page was not loaded again";
    EXPECT_EQ(run_js(view, "mark"), "loaded");
    EXPECT_NE(web_processes(), processes);
  });
  session.run();
}

}  // namespace
}  // namespace zirorez::desktop
