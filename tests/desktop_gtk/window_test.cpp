// The GTK desktop layer's window itself: its layout, icons and sizes.
#include "gtk_fixture.h"

namespace zirorez::desktop {
namespace {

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

// The page's permission requests are answered at once by the page policy,
// with no prompt: what it asks of the machine is refused. (Full screen is
// tried end to end, under a window manager: here the session's window
// would close within milliseconds of the page entering or leaving it, and
// WebKitGTK 2.50 crashes when its webview goes then, with or without a
// window manager and with or without a menu bar.)
TEST(PageAsks, PermissionsRefused) {
  Session session;
  session.menu = shell::standard_menu();
  session.pages["/index.html"] = [] { return nonce_page("<p id=shown>statement</p>"); };
  drive(session, "/index.html", [&](WebKitWebView* view) {
    // Each request reports its answer in window.answer.
    const struct {
      std::string name;
      std::string ask;
      std::string answer;
    } requests[] = {
        {"notifications", "Notification.requestPermission().then(function(a){window.answer=a;})",
         "denied"},
        {"geolocation",
         "navigator.geolocation.getCurrentPosition(function(){window.answer='given';},"
         "function(e){window.answer='refused '+e.code;})",
         "refused 1"},
        {"clipboard read",
         "navigator.clipboard.readText().then(function(){window.answer='given';},"
         "function(e){window.answer=e.name;})",
         "NotAllowedError"},
        // (The camera and microphone are not asked for where the machine
        // has none: no request is made.)
    };
    for (const auto& request : requests) {
      run_js(view, "window.answer=undefined;" + request.ask + ";1");
      std::string answer;
      EXPECT_TRUE(wait_for(
          [&] {
            answer = run_js(view, "String(window.answer)");
            return answer != "undefined";
          },
          10))
          << request.name;
      EXPECT_EQ(answer, request.answer) << request.name;
    }
  });
  session.run();
}

}  // namespace
}  // namespace zirorez::desktop
