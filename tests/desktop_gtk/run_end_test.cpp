// How a run of the GTK desktop layer ends: every way of ending it, with the
// Save dialog open too, closing windows, and fatal stops.
#include "gtk_fixture.h"

namespace zirorez::desktop {
namespace {

// ------------------------------------------------------ end of the run ----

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

}  // namespace
}  // namespace zirorez::desktop
