// A page that stops responding: the user is asked, over its window, to wait
// for it or to reload it. WebKit tells through the view's
// is-web-process-responsive property, which turns false when the page's
// web process has not answered the view (an input event, a script
// evaluation) for a while, and true again once it answers.
#include <utility>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

constexpr char state_key[] = "zirorez-hung-page";
constexpr gint reload_response = 1;

// One view's question: the open dialog, or the timer that asks again after
// the user chose to wait.
struct HungPage {
  WebKitWebView* view = nullptr;
  GtkWindow* parent = nullptr;
  GtkWidget* dialog = nullptr;
  guint ask_again = 0;

  ~HungPage() {
    if (ask_again != 0) g_source_remove(ask_again);
    close_dialog();
  }

  void close_dialog() {
    if (dialog == nullptr) return;
    GtkWidget* open = dialog;
    g_object_remove_weak_pointer(G_OBJECT(open), reinterpret_cast<gpointer*>(&dialog));
    dialog = nullptr;
    gtk_widget_destroy(open);
  }
};

void ask(HungPage& state);

gboolean handle_ask_again(gpointer data) {
  auto& state = *static_cast<HungPage*>(data);
  state.ask_again = 0;
  if (!webkit_web_view_get_is_web_process_responsive(state.view)) ask(state);
  return G_SOURCE_REMOVE;
}

void handle_response(GtkDialog* /*dialog*/, gint response, gpointer data) {
  auto& state = *static_cast<HungPage*>(data);
  state.close_dialog();
  if (response == reload_response) {
    // The stuck process would not take the reload: it is ended, which ends
    // what waits on it (a hand-off's next piece is then answered as not
    // run, and the rest of it dropped), and the page loads again in a new
    // one. Ended on purpose, it is no crash to the crash handling.
    webkit_web_view_terminate_web_process(state.view);
    webkit_web_view_reload(state.view);
    return;
  }
  // Waiting: asked again if the page still does not answer a while later.
  state.ask_again =
      g_timeout_add_seconds(static_cast<guint>(hung_page_wait.count()), &handle_ask_again, &state);
}

void ask(HungPage& state) {
  if (state.dialog != nullptr) return;
  const HungPageQuestion question = hung_page_question();
  GtkWidget* dialog = gtk_message_dialog_new(
      state.parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + question.wait).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + question.reload).c_str(), reload_response);
  // Waiting loses nothing: it is the answer to Return and Escape.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect(dialog, "response", G_CALLBACK(&handle_response), &state);
  state.dialog = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&state.dialog));
  gtk_widget_show(dialog);
}

void handle_responsive_changed(GObject* /*view*/, GParamSpec* /*property*/, gpointer data) {
  auto& state = *static_cast<HungPage*>(data);
  if (webkit_web_view_get_is_web_process_responsive(state.view)) {
    // Answering again: the question has no object any more.
    if (state.ask_again != 0) g_source_remove(std::exchange(state.ask_again, 0));
    state.close_dialog();
    return;
  }
  if (state.ask_again == 0) ask(state);
}

}  // namespace

void watch_page_responsiveness(GtkWindowHandle& window) {
  auto* state = new HungPage{window.web_view(), window.gtk_window()};
  // The state goes with the view, and its dialog and timer with it.
  g_object_set_data_full(G_OBJECT(state->view), state_key, state,
                         [](gpointer data) { delete static_cast<HungPage*>(data); });
  g_signal_connect(state->view, "notify::is-web-process-responsive",
                   G_CALLBACK(&handle_responsive_changed), state);
}

}  // namespace zirorez::desktop::gtk
