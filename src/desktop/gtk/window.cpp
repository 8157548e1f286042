// A window and its webview on GTK and WebKitGTK: sizes, the first page,
// and the navigation, page-load and new-window hooks.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

// The key under which a webview keeps a pointer to its window's handle.
constexpr char window_key[] = "zirorez-window";

int logical_pixels(double value) { return static_cast<int>(std::lround(value)); }

// WebKit's switches that open connections, or look names up, for addresses
// that the navigation hook has not admitted: a link's host is connected to
// as the link is clicked, before the hook is asked ("LinkPreconnect"), and
// pages and responses may ask for connections, lookups and fetches ahead of
// need. The application promises to work offline, so a refused navigation
// must reach nothing.
constexpr std::string_view speculative_features[] = {
    "LinkPreconnect",
    "LinkPreconnectEarlyHints",
    "LinkDNSPrefetch",
    "LinkPrefetch",
};

void disable_speculative_loading(WebKitSettings* settings) {
  // Gone from newer WebKit, where "LinkDNSPrefetch" stands for it.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "enable-dns-prefetching")) {
    g_object_set(settings, "enable-dns-prefetching", FALSE, nullptr);
  }
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
    WebKitFeature* feature = webkit_feature_list_get(features, index);
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    for (const std::string_view speculative : speculative_features) {
      if (identifier == speculative) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
#endif
}

// Settings of a webview that shows the application's own pages and its
// backend: no developer tools, and nothing loaded or connected to ahead of
// the navigation hook's answer. A script's request for a new window is put
// to the window's hook (and then refused) rather than blocked unseen.
void apply_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  disable_speculative_loading(settings);
}

// The web process gives every page shared memory (allow_shared_memory); a
// browser gives it only to a cross-origin-isolated one, and so does this
// webview's document: any other loses the SharedArrayBuffer constructor
// before its own scripts run, in every frame. (A document's workers and
// WebAssembly's shared memory are beyond a document's script; they stay
// as the web process has them. A page here can load nothing of another
// origin, which is what the isolation guards.)
constexpr char shared_memory_script[] =
    "if (!self.crossOriginIsolated) delete self.SharedArrayBuffer;";

void give_shared_memory_to_isolated_pages(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(shared_memory_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// What a permission request of the page asks for, by the policy's names.
page::Permission asked_permission(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request for both is answered as the camera's (both are refused).
    if (webkit_user_media_permission_is_for_video_device(media)) return page::Permission::camera;
    if (webkit_user_media_permission_is_for_audio_device(media)) {
      return page::Permission::microphone;
    }
    return page::Permission::other;  // the screen, a display
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return page::Permission::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return page::Permission::geolocation;
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return page::Permission::clipboard_read;
#endif
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return page::Permission::pointer_lock;
  // Device labels, media keys, cookies across sites, media plug-ins.
  return page::Permission::other;
}

// Every request is answered here, at once, by the page policy; none is put
// to the user.
gboolean handle_permission_request(WebKitWebView* /*view*/, WebKitPermissionRequest* request,
                                   gpointer /*self*/) {
  if (page::grants(asked_permission(request))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

std::optional<url::Url> current_page(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return std::nullopt;
  return url::parse(uri);
}

std::optional<url::Url> request_target(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return std::nullopt;
  return url::parse(uri);
}

// Asks the window's new-window hook; the answer is not used, as this layer
// opens no second window for a page.
void ask_new_window(const WindowOptions& options, WebKitNavigationAction* action) {
  if (!options.on_new_window) return;
  if (auto target = request_target(action)) {
    (void)options.on_new_window(*target, NewWindowFeatures{});
  }
}

}  // namespace

GtkWindowHandle::GtkWindowHandle(std::weak_ptr<GtkApp> app, WindowOptions options)
    : app_(std::move(app)), options_(std::move(options)) {}

GtkWindowHandle::~GtkWindowHandle() = default;

bool GtkWindowHandle::eval(std::string script) {
  if (!open_.load()) return false;
  post([weak = weak_from_this(), script = std::move(script)] {
    auto self = weak.lock();
    if (!self || !self->open_.load() || self->view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(self->view_, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return true;
}

namespace {

// A script's completion callback on its way through WebKit.
struct ScriptCompletion {
  std::weak_ptr<GtkWindowHandle> window;
  Window::ScriptDone done;
};

void script_completed(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<ScriptCompletion> completion(static_cast<ScriptCompletion*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::optional<std::string> json;
  if (value != nullptr) {
    // Undefined has no JSON text.
    if (char* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    } else {
      json = "null";
    }
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  auto window = completion->window.lock();
  if (!window || !window->is_open()) return;
  completion->done(*window, std::move(json));
}

}  // namespace

bool GtkWindowHandle::eval_then(std::string script, ScriptDone done) {
  if (!open_.load()) return false;
  post([weak = weak_from_this(), script = std::move(script), done = std::move(done)]() mutable {
    auto self = weak.lock();
    if (!self || !self->open_.load() || self->view_ == nullptr) return;
    auto* completion = new ScriptCompletion{weak, std::move(done)};
    webkit_web_view_evaluate_javascript(self->view_, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &script_completed, completion);
  });
  return true;
}

bool GtkWindowHandle::navigate(const url::Url& target) {
  if (!open_.load()) return false;
  post([weak = weak_from_this(), href = target.href()] {
    auto self = weak.lock();
    if (!self || !self->open_.load() || self->view_ == nullptr) return;
    // A reach asked for before this navigation holds before it starts.
    self->after_allowed_addresses([weak, href] {
      auto window = weak.lock();
      if (!window || !window->open_.load() || window->view_ == nullptr) return;
      // The user is closing the window: the page is not replaced under
      // the close (see ask_to_close).
      if (window->closing_) return;
      webkit_web_view_load_uri(window->view_, href.c_str());
    });
  });
  return true;
}

bool GtkWindowHandle::set_allowed_addresses(page::AllowedAddresses reach) {
  if (!open_.load()) return false;
  post([weak = weak_from_this(), reach = std::move(reach)] {
    auto self = weak.lock();
    if (!self || !self->open_.load() || self->view_ == nullptr) return;
    self->apply_allowed_addresses(reach);
  });
  return true;
}

void GtkWindowHandle::open(WebKitWebContext* context, const Menu& menu) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options_.title.c_str());

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accel);
  g_object_unref(accel);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_set_data(G_OBJECT(view_), window_key, this);
  apply_settings(view_);
  give_shared_memory_to_isolated_pages(view_);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  int menu_height = 0;
  if (!menu.submenus.empty()) {
    auto app = app_.lock();
    menu_bar_ = build_menu_bar(menu, *this, accel, app ? app->builder() : Builder{});
    gtk_box_pack_start(GTK_BOX(column), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
    gtk_widget_get_preferred_height(menu_bar_, nullptr, &menu_height);
    // Edit › Find…'s bar, between the menu bar and the page while it is
    // open.
    find_bar_ = build_find_bar(view_, accel);
    gtk_box_pack_start(GTK_BOX(column), find_bar_, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);

  // The sizes are those of the page area; the menu bar comes on top.
  const WindowSizes sizes = screen_fitted_sizes(GTK_WIDGET(window_), options_, menu_height);
  gtk_widget_set_size_request(GTK_WIDGET(view_), logical_pixels(sizes.min_inner.width),
                              logical_pixels(sizes.min_inner.height));
  gtk_window_set_default_size(window_, logical_pixels(sizes.inner.width),
                              logical_pixels(sizes.inner.height) + menu_height);

  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowHandle::handle_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWindowHandle::handle_window_state),
                   this);
  connect_view_signals();
  // Files dropped on the window are not handed to the page as a browser
  // drop (nor opened as file: pages), but as the program's own documents.
  take_file_drops(*this);
  behave_as_application_window(*this);
  watch_page_responsiveness(*this);
  open_.store(true);

  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));

  std::string first = std::holds_alternative<AppPage>(options_.content)
                          ? asset_serving().page_address(std::get<AppPage>(options_.content).path)
                          : std::get<url::Url>(options_.content).href();
  // The first page loads under the window's reach already.
  if (options_.allowed_addresses) apply_allowed_addresses(*options_.allowed_addresses);
  after_allowed_addresses([this, first] {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, first.c_str());
  });
}

void GtkWindowHandle::close() {
  if (window_ != nullptr) gtk_window_close(window_);
}

void GtkWindowHandle::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

std::shared_ptr<GtkWindowHandle> GtkWindowHandle::of_view(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  auto* window = static_cast<GtkWindowHandle*>(g_object_get_data(G_OBJECT(view), window_key));
  if (window == nullptr || !window->open_.load()) return nullptr;
  return window->shared_from_this();
}

void GtkWindowHandle::connect_view_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWindowHandle::handle_decide_policy),
                   this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWindowHandle::handle_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWindowHandle::handle_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkWindowHandle::handle_load_failed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&GtkWindowHandle::handle_web_process_terminated), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&handle_permission_request), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(&GtkWindowHandle::handle_full_screen),
                   this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(&GtkWindowHandle::handle_full_screen_left),
                   this);
}

// The page's element fills the screen (its requestFullscreen, which WebKit
// grants without asking): WebKit makes the window full screen, and the menu
// bar goes for as long, as a browser's toolbar does. Escape, or the page,
// ends it. The bar is hidden only while both hold, the page full screen and
// the window full screen as GTK last reported it: the window may already be
// full screen when the page enters (the page left and entered again before
// the window manager answered), or not yet. The window is full screen only
// for the page: when the page leaves quickly after entering again, WebKit
// takes the window for one that was full screen before the page and leaves
// it so, covering the screen with no way back; it is put back here.
gboolean GtkWindowHandle::handle_full_screen(WebKitWebView* /*view*/, gpointer self) {
  auto* window = static_cast<GtkWindowHandle*>(self);
  if (!page::grants(page::Permission::full_screen)) return TRUE;
  window->page_full_screen_ = true;
  window->show_menu_bar_unless_full_screen();
  return FALSE;
}

gboolean GtkWindowHandle::handle_full_screen_left(WebKitWebView* /*view*/, gpointer self) {
  auto* window = static_cast<GtkWindowHandle*>(self);
  window->page_full_screen_ = false;
  window->show_menu_bar_unless_full_screen();
  // Once WebKit has done its own part of leaving.
  post([weak = window->weak_from_this()] {
    auto held = weak.lock();
    if (!held || !held->open_.load() || held->window_ == nullptr) return;
    if (held->window_full_screen_ && !held->page_full_screen_) {
      gtk_window_unfullscreen(held->window_);
    }
  });
  return FALSE;
}

gboolean GtkWindowHandle::handle_window_state(GtkWidget* /*widget*/, GdkEventWindowState* event,
                                              gpointer self) {
  auto* window = static_cast<GtkWindowHandle*>(self);
  window->window_full_screen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  window->show_menu_bar_unless_full_screen();
  return FALSE;
}

void GtkWindowHandle::show_menu_bar_unless_full_screen() {
  if (menu_bar_ == nullptr) return;
  gtk_widget_set_visible(menu_bar_, !(page_full_screen_ && window_full_screen_));
}

void GtkWindowHandle::handle_destroy(GtkWidget* /*widget*/, gpointer self) {
  static_cast<GtkWindowHandle*>(self)->on_destroyed();
}

void GtkWindowHandle::on_destroyed() {
  // The application's list may hold the last reference to this handle.
  auto keep = shared_from_this();
  open_.store(false);
  if (view_ != nullptr) {
    g_object_set_data(G_OBJECT(view_), window_key, nullptr);
    g_signal_handlers_disconnect_by_data(view_, this);
  }
  view_ = nullptr;
  window_ = nullptr;
  find_bar_ = nullptr;
  menu_bar_ = nullptr;
  if (auto app = app_.lock()) app->window_closed(options_.label);
}

gboolean GtkWindowHandle::handle_decide_policy(WebKitWebView* /*view*/,
                                               WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<GtkWindowHandle*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // WebKitGTK asks here about server redirects too, and about the
      // navigations of frames inside the page, which it does not tell
      // apart: frames are held to the same rule as the page.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      bool admitted = true;
      if (window->options_.on_navigation) {
        // An address that cannot be parsed cannot be put to the hook, and
        // so is not loaded.
        auto target = request_target(action);
        admitted = target.has_value() && window->options_.on_navigation(*target);
      }
      if (admitted) {
        // WebKit shows a page's own navigation as the view's address only
        // once it commits; the start of its load is reported with this.
        window->admitted_target_ = request_target(action);
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      ask_new_window(window->options_, webkit_navigation_policy_decision_get_navigation_action(
                                           WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      // Responses keep WebKit's own choice: shown, or saved as a download.
      return FALSE;
  }
}

GtkWidget* GtkWindowHandle::handle_create(WebKitWebView* /*view*/, WebKitNavigationAction* action,
                                          gpointer self) {
  ask_new_window(static_cast<GtkWindowHandle*>(self)->options_, action);
  return nullptr;
}

namespace {

// Whether a load that started for `started` and committed the view's
// present address was refused by the engine without a word: WebKit does not
// load an http address on a port that browsers keep web pages from (the
// Fetch Standard's bad ports: 9, 6000, 10080, ...); it commits an empty
// document instead and fails nothing.
bool refused_as_empty(const std::optional<url::Url>& started, WebKitWebView* view) {
  const gchar* shown = webkit_web_view_get_uri(view);
  return started && (started->scheme() == "http" || started->scheme() == "https") &&
         shown != nullptr && std::string_view(shown) == "about:blank";
}

}  // namespace

void GtkWindowHandle::handle_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                          gpointer self) {
  auto* window = static_cast<GtkWindowHandle*>(self);
  if (event == WEBKIT_LOAD_STARTED) window->load_failed_ = false;
  if (event == WEBKIT_LOAD_COMMITTED && refused_as_empty(window->loading_, view)) {
    // Told as the failed load it is, so that the hook says so where it
    // tells a connection refused, rather than leave the window blank.
    window->load_failed_ = true;
    const url::Url refused = *window->loading_;
    window->loading_.reset();
    if (window->options_.on_page_load) {
      auto keep = window->shared_from_this();
      window->options_.on_page_load(*window, refused, LoadEvent::failed);
    }
    return;
  }
  if (!window->options_.on_page_load) return;
  LoadEvent kind;
  if (event == WEBKIT_LOAD_STARTED) {
    kind = LoadEvent::started;
  } else if (event == WEBKIT_LOAD_FINISHED && !window->load_failed_) {
    kind = LoadEvent::finished;
  } else {
    return;
  }
  std::optional<url::Url> page;
  if (kind == LoadEvent::started && window->admitted_target_) {
    page = std::move(window->admitted_target_);
  } else {
    page = current_page(view);
  }
  window->admitted_target_.reset();
  if (kind == LoadEvent::started) window->loading_ = page;
  if (!page) return;
  auto keep = window->shared_from_this();
  window->options_.on_page_load(*window, *page, kind);
}

namespace {

// Whether `error` ends a load that the user was meant to see: a load
// replaced by another, or one that became a download, has not failed.
bool is_load_failure(const GError* error) {
  if (error == nullptr) return true;
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
         !g_error_matches(error, WEBKIT_POLICY_ERROR,
                          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
         !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

}  // namespace

// A failed load is the hook's to tell: WebKit's own error page ("Could
// not connect to 127.0.0.1") is not shown (TRUE), and the view keeps what
// it showed.
gboolean GtkWindowHandle::handle_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                                             gchar* failing_uri, GError* error, gpointer self) {
  auto* window = static_cast<GtkWindowHandle*>(self);
  window->load_failed_ = true;
  if (!is_load_failure(error)) return FALSE;
  const std::optional<url::Url> page =
      failing_uri != nullptr ? url::parse(failing_uri) : std::nullopt;
  if (page && window->options_.on_page_load) {
    auto keep = window->shared_from_this();
    window->options_.on_page_load(*window, *page, LoadEvent::failed);
  }
  return TRUE;
}

// The page's web process crashed or outgrew its memory limit, which leaves
// the view empty: the hook says whether the page is loaded again, in a new
// process, so that the user finds the backend's page (whose work lives in
// the backend) where it was; without a hook it is.
void GtkWindowHandle::handle_web_process_terminated(WebKitWebView* view,
                                                    WebKitWebProcessTerminationReason reason,
                                                    gpointer self) {
  auto* window = static_cast<GtkWindowHandle*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose
  CrashAnswer answer = CrashAnswer::reload;
  if (window->options_.on_page_crash) {
    auto keep = window->shared_from_this();
    answer = window->options_.on_page_crash(
        *window, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageCrash::out_of_memory
                                                                    : PageCrash::crashed);
  }
  if (answer == CrashAnswer::reload) webkit_web_view_reload(view);
}

}  // namespace zirorez::desktop::gtk
