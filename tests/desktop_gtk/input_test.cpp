// The user's input in the GTK desktop layer's window: the context menu, the
// browser's keys and buttons (only the history ones bound), the page's keys and zoom.
#include "gtk_fixture.h"

namespace zirorez::desktop {
namespace {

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

struct BrowserInput {
  std::string name;
  std::function<void()> press;
  std::string page_key;  // what the page's keydown sees; none for a mouse button
};

// WebKitGTK binds no browser command: reload and developer tools keys
// and BackSpace reach the page as plain input, and nothing reloads, goes
// back or forward, or opens. (Ctrl+F and Ctrl+P are the menu's Find and
// Print; the history keys and buttons step through the window's history.)
TEST(BrowserCommands, NoneIsBoundAndThePageStaysAsItIs) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const BrowserInput inputs[] = {
      {"F5", [] { press_key(GDK_KEY_F5); }, "F5"},
      {"Ctrl+R", [&] { press_key(GDK_KEY_r, ctrl); }, "Control+r"},
      {"Ctrl+Shift+R", [&] { press_key(GDK_KEY_R, ctrl_shift); }, "Control+R"},
      {"BackSpace", [] { press_key(GDK_KEY_BackSpace); }, "Backspace"},
      {"F12", [] { press_key(GDK_KEY_F12); }, "F12"},
      {"Ctrl+Shift+I", [&] { press_key(GDK_KEY_I, ctrl_shift); }, "Control+I"},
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

struct HistoryInput {
  std::string name;
  std::function<void()> press;
  std::string page_after;  // the page shown after it
};

// The window's history keys and the mouse's buttons go back and forward, as
// in a browser, each step put to the navigation hook; the page does not see
// them. Where there is nothing to step to, they do nothing.
TEST(HistoryInputs, StepBackAndForwardThroughTheHook) {
  const HistoryInput inputs[] = {
      {"Alt+Left", [] { press_key(GDK_KEY_Left, GDK_MOD1_MASK); }, "/second"},
      {"Alt+Right", [] { press_key(GDK_KEY_Right, GDK_MOD1_MASK); }, "/third"},
      {"Back key", [] { press_key(GDK_KEY_Back); }, "/second"},
      {"mouse back button", [] { press_button(8, 300, 300); }, "/index.html"},
      {"mouse back button, no page before", [] { press_button(8, 300, 300); }, "/index.html"},
      {"Forward key", [] { press_key(GDK_KEY_Forward); }, "/second"},
      {"mouse forward button", [] { press_button(9, 300, 300); }, "/third"},
      {"Alt+Right, no page after", [] { press_key(GDK_KEY_Right, GDK_MOD1_MASK); }, "/third"},
  };
  Session session;
  session.menu = shell::standard_menu();
  for (const char* path : {"/index.html", "/second", "/third"}) {
    session.pages[path] = logging_page();
  }
  std::vector<std::string> asked;
  session.window.on_navigation = [&](const url::Url& target) {
    asked.push_back(target.pathname());
    return true;
  };
  drive(session, "/index.html", [&](WebKitWebView* view) {
    go_to(view, "/second");
    go_to(view, "/third");
    for (const HistoryInput& input : inputs) {
      const std::string before = run_js(view, "location.pathname");
      asked.clear();
      run_js(view, "keys.length=0;1");
      input.press();
      if (input.page_after != before) {
        EXPECT_TRUE(wait_for_page(view, input.page_after)) << input.name;
        EXPECT_EQ(asked, std::vector<std::string>{input.page_after}) << input.name;
      }
      settle(view);
      EXPECT_EQ(run_js(view, "location.pathname"), input.page_after) << input.name;
      // (settle marks its end with a Shift of its own.)
      EXPECT_EQ(run_js(view, "keys.filter(function(k){return k!='Shift'}).join(' ')"), "")
          << input.name << " reached the page";
    }
  });
  session.run();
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

// In a page's prompt() box, a dialog titled with the product's name over the
// window, Ctrl+A and Ctrl+V edit the box, not the page.
TEST(PageKeys, EditingKeysInAPromptEditTheBox) {
  Session session;
  session.menu = shell::standard_menu();
  session.pages["/index.html"] = logging_page("<p>Row one</p>");
  drive(session, "/index.html", [&](WebKitWebView* view) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted", -1);
    run_js(view, "setTimeout(function(){document.title='answer:'+prompt('Name','default')},0);1");
    ASSERT_TRUE(wait_for([] {
      GtkWindow* dialog = open_dialog();
      GtkWidget* focus = dialog != nullptr ? gtk_window_get_focus(dialog) : nullptr;
      return focus != nullptr && GTK_IS_ENTRY(focus);
    })) << "the prompt box did not show";
    GtkWindow* dialog = open_dialog();
    EXPECT_EQ(gtk_window_get_transient_for(dialog), only_toplevel());
    EXPECT_STREQ(gtk_window_get_title(dialog), "zirorez");
    GtkWidget* entry = gtk_window_get_focus(dialog);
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
  scroll_over_page(GDK_SCROLL_SMOOTH, GDK_CONTROL_MASK, delta_y, source);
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

}  // namespace
}  // namespace zirorez::desktop
