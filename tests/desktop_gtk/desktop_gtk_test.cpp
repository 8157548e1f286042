// The GTK desktop layer with a real display, real windows and a real
// WebKitGTK view: what its own scheme serves and under which policy, which
// navigations and new windows the hooks are asked about, how downloads are
// answered, how requests from other threads arrive, and how the application
// ends. Every test drives the page through the layer's own hooks and ends
// the event loop itself; a hang is bounded by the test runner.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <atomic>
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

#include "desktop/desktop.h"
#include "downloads/downloads.h"

namespace zirorez::desktop {
namespace {

using Page = std::function<AssetResponse()>;

constexpr std::string_view test_nonce = "t3st";

// A page of the application's own scheme whose policy admits its inline
// style and script by the test nonce only.
AssetResponse nonce_page(std::string body) {
  AssetResponse response;
  response.mime_type = "text/html";
  response.body = "<!doctype html><html><head><meta charset=utf-8></head><body>" +
                  std::move(body) + "</body></html>";
  response.headers = {{"Content-Security-Policy",
                       "default-src 'self'; script-src 'nonce-" + std::string(test_nonce) +
                           "'; style-src 'self' 'nonce-" + std::string(test_nonce) + "'"}};
  return response;
}

std::string page_uri(std::string_view path) {
  return "zirorez://localhost" + std::string(path);
}

url::Url parsed(const std::string& text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(url::Url{});
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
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
    builder.menu = &test_menu;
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
    status = runner.value()->run(
        [this](const AppHandle&, RunEvent event) { events.push_back(event); });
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
    if (ends_with(page.href(), "/index.html")) {
      EXPECT_TRUE(window.eval(
          "location.href='" + page_uri("/result?") +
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

INSTANTIATE_TEST_SUITE_P(
    Rows, AssetSchemePolicy,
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
    if (ends_with(target.href(), "/refused")) {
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
    if (ends_with(page.href(), "/done?%2Findex.html")) session.quit();
  };
  session.run();

  EXPECT_EQ(asked, (std::vector<std::string>{page_uri("/index.html"), page_uri("/refused"),
                                             page_uri("/done?%2Findex.html")}));
  EXPECT_EQ(finished, (std::vector<std::string>{page_uri("/index.html"),
                                                page_uri("/done?%2Findex.html")}));
}

// ----------------------------------------------------------- page loads ----

TEST(PageLoads, StartAndEndOfEachLoadCarryItsPage) {
  Session session;
  std::vector<std::string> reports;
  session.window.on_page_load = [&](Window& window, const url::Url& page, LoadEvent event) {
    reports.push_back((event == LoadEvent::started ? "started " : "finished ") + page.href());
    if (event != LoadEvent::finished) return;
    if (ends_with(page.href(), "/index.html")) {
      EXPECT_TRUE(window.eval("location.href='" + page_uri("/second") + "'"));
    } else {
      session.quit();
    }
  };
  session.run();

  EXPECT_EQ(reports, (std::vector<std::string>{
                         "started " + page_uri("/index.html"), "finished " + page_uri("/index.html"),
                         "started " + page_uri("/second"), "finished " + page_uri("/second")}));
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
    if (ends_with(target.href(), "/blank-target")) {
      EXPECT_TRUE(session.main_window->eval("location.href='" + page_uri("/done?") +
                                            "'+document.title"));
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
    if (ends_with(page.href(), "/done?none")) session.quit();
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
                                         DownloadCase{"RefusedBesideExistingFile", false,
                                                      "old"}),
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

INSTANTIATE_TEST_SUITE_P(
    Rows, UnusableProposedName,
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

INSTANTIATE_TEST_SUITE_P(
    Rows, RequestsFromAnotherThread,
    testing::Values(
        ThreadRequestCase{"Eval",
                          [](Window& window) {
                            return window.eval("location.href='" + page_uri("/from-thread") +
                                               "'");
                          }},
        ThreadRequestCase{"Navigate",
                          [](Window& window) {
                            return window.navigate(parsed(page_uri("/from-thread")));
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
    testing::Values(
        EndCase{"QuitFromAnotherThread",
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
  return find_widget(GTK_WIDGET(main), [](GtkWidget* widget) { return WEBKIT_IS_WEB_VIEW(widget); });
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

// The Save dialog has no owner and is not modal: the page still takes the
// user's clicks while it is open. Ending the run meanwhile ends it as ever,
// and the download gets its one answer: refused.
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
    bool dialog_owned = true;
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
          w.dialog_owned = gtk_window_get_transient_for(w.dialog) != nullptr;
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
  EXPECT_FALSE(watch.dialog_owned);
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
  const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                     ("zirorez-home-" + std::to_string(::getpid()));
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
  EXPECT_EXIT(fatal_stop("the reason, in full"), testing::ExitedWithCode(1),
              "the reason, in full");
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
    GtkWidget* bar = find_widget(GTK_WIDGET(window),
                                 [](GtkWidget* widget) { return GTK_IS_MENU_BAR(widget); });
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

}  // namespace
}  // namespace zirorez::desktop
