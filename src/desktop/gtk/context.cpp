// What a webview context does for the whole application: it answers the
// application's own scheme from the built-in assets, and it asks the
// window's download hook where each download goes; and what the web
// processes are started with.
#include <libsoup/soup.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

// The key under which a download notes that it has failed, so that its
// end is reported as unsuccessful.
constexpr char failed_key[] = "zirorez-download-failed";

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse answer =
      app->builder().assets ? app->builder().assets(path != nullptr ? path : "") : AssetResponse{};
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  if (!answer.mime_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

std::string download_address(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// WebKit gives the destination as a file URI; older releases, and some
// paths through newer ones, as a plain path.
std::optional<std::filesystem::path> destination_path(WebKitDownload* download) {
  const gchar* destination = webkit_download_get_destination(download);
  if (destination == nullptr) return std::nullopt;
  if (g_str_has_prefix(destination, "file:")) {
    gchar* filename = g_filename_from_uri(destination, nullptr, nullptr);
    if (filename == nullptr) return std::nullopt;
    std::filesystem::path path(filename);
    g_free(filename);
    return path;
  }
  return std::filesystem::path(destination);
}

// Asks the window's download hook where `download` goes, and answers the
// download: its destination, or cancelled. The hook may run a Save dialog,
// which runs the event loop until it is answered or the application ends.
void answer_destination(WebKitDownload* download, const std::filesystem::path& proposed) {
  auto window = GtkWindowHandle::of_view(webkit_download_get_web_view(download));
  // A download that has failed meanwhile (its page gone, say) is not
  // offered to the user.
  if (!window || !window->options().on_download ||
      g_object_get_data(G_OBJECT(download), failed_key) != nullptr) {
    webkit_download_cancel(download);
    return;
  }
  DownloadEvent event = DownloadRequested{download_address(download), proposed};
  if (window->options().on_download(*window, event)) {
    const auto& chosen = std::get<DownloadRequested>(event).destination;
    // The user has already agreed to replace an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, chosen.c_str());
  } else {
    webkit_download_cancel(download);
  }
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer /*app*/) {
  // WebKit gives an empty name when the response names none it can use
  // (an attachment named ".." or " "): then nothing is proposed, rather
  // than the bare folder, whose own name would be taken for the file's.
  std::filesystem::path proposed;
  if (suggested_filename != nullptr && *suggested_filename != '\0') {
    proposed = download_folder() / suggested_filename;
  }
  // The answer is given later, from the event loop, and the download waits
  // for it. A Save dialog run inside this signal would run the event loop
  // inside WebKit's own message handling, where the page's input and
  // scripts can stall until the dialog is answered. A task that never runs
  // (the process ends first) lets go of the download with it.
  std::shared_ptr<WebKitDownload> held(WEBKIT_DOWNLOAD(g_object_ref(download)),
                                       [](WebKitDownload* d) { g_object_unref(d); });
  post([held = std::move(held), proposed = std::move(proposed)] {
    answer_destination(held.get(), proposed);
  });
  return TRUE;
}

void download_failed(WebKitDownload* download, GError* /*error*/, gpointer /*app*/) {
  g_object_set_data(G_OBJECT(download), failed_key, GINT_TO_POINTER(1));
}

void download_finished(WebKitDownload* download, gpointer /*app*/) {
  auto window = GtkWindowHandle::of_view(webkit_download_get_web_view(download));
  if (!window || !window->options().on_download) return;
  bool success = g_object_get_data(G_OBJECT(download), failed_key) == nullptr;
  DownloadEvent event = DownloadFinished{
      download_address(download), success ? destination_path(download) : std::nullopt, success};
  (void)window->options().on_download(*window, event);
}

void download_started(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer app) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_destination), app);
  g_signal_connect(download, "failed", G_CALLBACK(&download_failed), app);
  g_signal_connect(download, "finished", G_CALLBACK(&download_finished), app);
}

}  // namespace

std::filesystem::path download_folder() {
  if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return g_get_home_dir();
}

void allow_shared_memory() {
  // WebKitGTK has no setting or feature for it (2.50's feature list names
  // none) and, unlike a browser, does not give it to a page that its
  // headers isolate (Cross-Origin-Opener-Policy same-origin with
  // Cross-Origin-Embedder-Policy require-corp): its JavaScript engine's
  // option useSharedArrayBuffer decides, for the whole web process, and the
  // engine reads its options from the environment (JSC_<option>) as each
  // web process starts; the web processes inherit this process's. A value
  // the user set stays.
  g_setenv("JSC_useSharedArrayBuffer", "1", FALSE);
}

void attach_context(WebKitWebContext* context, GtkApp* app) {
  const std::string& scheme = asset_serving().scheme;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_scheme_request, app,
                                         nullptr);
  // A secure scheme, so that the page is a secure context and its policy
  // header is honoured as for an https page.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(&download_started), app);
}

}  // namespace zirorez::desktop::gtk
