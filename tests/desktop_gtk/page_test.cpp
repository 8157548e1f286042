// The GTK desktop layer's pages in a real WebKitGTK view: what its own scheme
// serves and under which policy, which navigations and new windows the hooks
// are asked about, requests from other threads, and a web process that ends.
#include "gtk_fixture.h"

namespace zirorez::desktop {
namespace {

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

// After the hand-over to the backend's page, no way leads back to the start
// page: WebKit asks the navigation hook for history navigations too.
TEST(Navigation, StartPageIsRefusedOnceTheBackendPageHasBeenShown) {
  RedirectingServer server;
  Session session;
  std::optional<std::string> backend;
  std::vector<std::string> refused;
  session.window.on_navigation = [&](const url::Url& target) {
    const bool admitted = page::allow_navigation(target, session.app->asset_serving(), backend);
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

// ---- the page's web process

// This process's WebKit web processes: its children, or, in the sandbox,
// the children of the bubblewrap processes that it starts.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const pid_t pid : test_support::process_ids()) {
    const auto process = test_support::process_state(pid);
    if (!process || !process->name.starts_with("WebKitWebProces")) continue;
    pid_t ancestor = process->parent;
    for (int level = 0; level < 3 && ancestor != ::getpid(); ++level) {
      const auto above = test_support::process_state(ancestor);
      if (!above) break;
      ancestor = above->parent;
    }
    if (ancestor == ::getpid()) found.push_back(pid);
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
