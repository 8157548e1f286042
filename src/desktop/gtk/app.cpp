// The application and its event loop on GTK.
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <csignal>
#include <utility>
#include <vector>

#include "embedded_icons.h"
#include "gtk_desktop.h"
#include "module.h"

namespace zirorez::desktop {
namespace gtk {

const page::AssetServing& asset_serving() {
  static const page::AssetServing serving = page::AssetServing::under_scheme();
  return serving;
}
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The icon images as pixbufs, for every window that has none of its own.
void set_default_window_icon() {
  GList* icons = nullptr;
  for (const EmbeddedFile& file : embedded_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    if (gdk_pixbuf_loader_write(loader, file.data, file.size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (icons != nullptr) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }
}

class GtkRunner final : public Runner {
 public:
  explicit GtkRunner(std::shared_ptr<GtkApp> app) : app_(std::move(app)) {}
  int run(RunEventHook on_event) override { return app_->run(std::move(on_event)); }

 private:
  std::shared_ptr<GtkApp> app_;
};

}  // namespace

void post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new std::function<void()>(std::move(task)),
                  &delete_task);
}

GtkApp::GtkApp(Builder builder) : builder_(std::move(builder)) {
  if (builder_.menu) menu_ = builder_.menu();
}

GtkApp::~GtkApp() {
  if (private_context_ != nullptr) g_object_unref(private_context_);
  if (shared_context_ != nullptr) g_object_unref(shared_context_);
  remove_filter_store();
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowOptions options) {
  if (exiting_) return Error{"the application is exiting"};
  {
    std::lock_guard lock(windows_lock_);
    if (windows_.contains(options.label)) {
      return Error{"a window labelled \"" + options.label + "\" already exists"};
    }
  }
  // Web content runs sandboxed or not at all: the pages render documents
  // from elsewhere.
  if (auto reason = sandbox_unavailable()) {
    return Error{"its web content cannot run in its sandbox here: " + *reason};
  }
  WebKitWebContext* context = context_for(options.private_mode);
  auto window = std::make_shared<GtkWindowHandle>(weak_from_this(), std::move(options));
  {
    std::lock_guard lock(windows_lock_);
    windows_.emplace(window->label(), window);
  }
  window->open(context, menu_);
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_lock_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return nullptr;
  return found->second;
}

const page::AssetServing& GtkApp::asset_serving() const { return gtk::asset_serving(); }

std::optional<std::filesystem::path> GtkApp::ask_save_path(std::string_view title,
                                                           std::string_view suggested_name) {
  return gtk::ask_save_path(dialog_parent(), title, suggested_name);
}

void GtkApp::tell(std::string_view message) {
  GtkWindow* parent = dialog_parent();
  if (parent == nullptr) return;
  gtk::tell(parent, builder_.product_name, message);
}

GtkWindow* GtkApp::dialog_parent() {
  std::lock_guard lock(windows_lock_);
  GtkWindow* parent = nullptr;
  for (const auto& [label, window] : windows_) {
    GtkWindow* gtk_window = window->gtk_window();
    if (gtk_window == nullptr || !window->is_open()) continue;
    if (gtk_window_is_active(gtk_window)) return gtk_window;
    if (parent == nullptr) parent = gtk_window;
  }
  return parent;
}

void GtkApp::quit() {
  post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->request_exit();
  });
}

void GtkApp::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto milliseconds = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(
      0, std::min<std::chrono::milliseconds::rep>(delay.count(), G_MAXUINT)));
  g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, &run_task,
                     new std::function<void()>(std::move(task)), &delete_task);
}

void GtkApp::window_closed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_lock_);
    windows_.erase(label);
    last = windows_.empty();
  }
  if (last && !exiting_) request_exit();
}

void GtkApp::close_windows() {
  std::vector<std::shared_ptr<GtkWindowHandle>> open;
  {
    std::lock_guard lock(windows_lock_);
    for (auto& [label, window] : windows_) open.push_back(window);
  }
  if (open.empty()) request_exit();
  for (auto& window : open) window->ask_to_close();
}

WebKitWebContext* GtkApp::context_for(bool private_mode) {
  WebKitWebContext*& context = private_mode ? private_context_ : shared_context_;
  if (context == nullptr) {
    context = private_mode ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    attach_context(context, this);
  }
  return context;
}

int GtkApp::run(RunEventHook on_event) {
  on_event_ = std::move(on_event);
  allow_dialogs();
  g_idle_add(&GtkApp::run_start, this);
  // A logout, or a plain `kill`, asks the program to end: it ends as if
  // the user had quit, so the backend is stopped and not left behind.
  std::vector<guint> stop_signals;
  for (const int stop_signal : {SIGTERM, SIGINT, SIGHUP}) {
    stop_signals.push_back(g_unix_signal_add(stop_signal, &GtkApp::handle_stop_signal, this));
  }
  gtk_main();
  for (const guint source : stop_signals) g_source_remove(source);

  // The windows go at once: the exit event may wait a little for the
  // backend to stop.
  hide_windows();
  deliver(RunEvent::exit);
  exiting_ = true;
  std::vector<std::shared_ptr<GtkWindowHandle>> remaining;
  {
    std::lock_guard lock(windows_lock_);
    for (auto& [label, window] : windows_) remaining.push_back(window);
  }
  for (auto& window : remaining) window->destroy();
  // Let the webviews hear that their pages are gone before the process
  // ends; a bounded number of rounds, as a page's timers may keep posting.
  for (int round = 0; round < 100 && gtk_events_pending(); ++round) {
    gtk_main_iteration_do(FALSE);
  }
  return 0;
}

void GtkApp::hide_windows() {
  std::vector<std::shared_ptr<GtkWindowHandle>> open;
  {
    std::lock_guard lock(windows_lock_);
    for (auto& [label, window] : windows_) open.push_back(window);
  }
  for (auto& window : open) {
    if (GtkWindow* gtk_window = window->gtk_window()) gtk_widget_hide(GTK_WIDGET(gtk_window));
  }
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

gboolean GtkApp::run_start(gpointer self) {
  static_cast<GtkApp*>(self)->start();
  return G_SOURCE_REMOVE;
}

gboolean GtkApp::handle_stop_signal(gpointer self) {
  static_cast<GtkApp*>(self)->request_exit();
  return G_SOURCE_CONTINUE;
}

void GtkApp::start() {
  if (builder_.setup) {
    Result<void> setup = builder_.setup(shared_from_this());
    if (!setup) fatal_stop(builder_.product_name + " could not start: " + setup.error().text);
  }
  // Later launches are answered once the main window and its hooks exist.
  if (builder_.instance) {
    builder_.instance->listen([this](HandOver hand_over) { return receive(std::move(hand_over)); },
                              builder_.burst_held);
  }
  deliver(RunEvent::ready);
}

HandOverAnswer GtkApp::receive(HandOver hand_over) {
  if (exiting_ || !builder_.on_hand_over) return HandOverAnswer::refused;
  const HandOverAnswer answer = builder_.on_hand_over(shared_from_this(), hand_over.files);
  if (answer == HandOverAnswer::taken) bring_to_front(hand_over);
  return answer;
}

void GtkApp::hand_over_files(std::vector<std::filesystem::path> files) {
  if (exiting_ || !builder_.on_hand_over || files.empty()) return;
  (void)builder_.on_hand_over(shared_from_this(), std::move(files));
}

bool GtkApp::takes_files() const {
  return !exiting_ && builder_.on_hand_over && builder_.takes_files && builder_.takes_files();
}

void GtkApp::choose_files(GtkWindow* window) {
  if (choosing_files_) return;
  choosing_files_ = true;
  std::vector<std::filesystem::path> chosen = ask_open_paths(window, builder_.document_extensions);
  choosing_files_ = false;
  hand_over_files(std::move(chosen));
}

void GtkApp::bring_to_front(const HandOver& hand_over) {
  GtkWindow* asking = dialog_parent();
  if (hand_over.activation_token.empty() && asking != nullptr) {
    std::weak_ptr<GtkApp> self = weak_from_this();
    const bool asked = request_activation_token(asking, [self](std::string token) {
      std::shared_ptr<GtkApp> app = self.lock();
      if (!app || app->exiting_) return;
      HandOver with_token;
      with_token.activation_token = std::move(token);
      app->present_windows(with_token);
    });
    if (asked) return;
  }
  present_windows(hand_over);
}

void GtkApp::present_windows(const HandOver& hand_over) {
  // The later launch's token stands for the user's action that started
  // it: with it the window manager lets this window take the focus.
  GdkDisplay* display = gdk_display_get_default();
  std::vector<std::shared_ptr<GtkWindowHandle>> open;
  {
    std::lock_guard lock(windows_lock_);
    for (auto& [label, window] : windows_) open.push_back(window);
  }
  for (auto& window : open) {
    GtkWindow* gtk_window = window->gtk_window();
    if (gtk_window == nullptr) continue;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display) && !hand_over.activation_token.empty()) {
      gdk_wayland_display_set_startup_notification_id(display, hand_over.activation_token.c_str());
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display) && !hand_over.startup_id.empty()) {
      // Also ends the launcher's startup notification for that launch.
      gtk_window_set_startup_id(gtk_window, hand_over.startup_id.c_str());
    }
#endif
    gtk_window_present(gtk_window);
  }
}

void GtkApp::request_exit() {
  if (exiting_) return;
  exiting_ = true;
  // A later launch from now on runs as an instance of its own.
  if (builder_.instance) builder_.instance->close();
  deliver(RunEvent::exit_requested);
  // A Save dialog may be open, running the event loop inside a download's
  // hook: it is cancelled, so that the hook answers and the loop can end.
  end_dialogs();
  gtk_main_quit();
}

void GtkApp::deliver(RunEvent event) {
  if (on_event_) on_event_(shared_from_this(), event);
}

Result<std::unique_ptr<Runner>> build_application(Builder builder) {
  // The names are the process's own, set once (an application may be built
  // more than once in a process, as the tests do).
  static const bool named = [&builder] {
    if (!builder.identifier.empty()) g_set_prgname(builder.identifier.c_str());
    if (!builder.product_name.empty()) g_set_application_name(builder.product_name.c_str());
    return true;
  }();
  (void)named;
  gtk::allow_shared_memory();
  if (!gtk_init_check(nullptr, nullptr)) {
    return Error{"the display could not be opened"};
  }
  gtk::set_default_window_icon();
  auto app = std::make_shared<gtk::GtkApp>(std::move(builder));
  return std::unique_ptr<Runner>(std::make_unique<gtk::GtkRunner>(std::move(app)));
}

}  // namespace gtk
}  // namespace zirorez::desktop
