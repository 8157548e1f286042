// What a webview context does for the whole application: it answers the
// application's own scheme from the built-in assets, and it asks the
// window's download hook where each download goes; and what the web
// processes are started with.
#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

// What a download that has been given a place is written to: a hidden file
// of its own in the chosen folder, renamed to the chosen name once the whole
// file is there. A download that fails leaves nothing at the chosen place
// (a file the user agreed to replace stays as it was) and its part file is
// removed. `failure` is why it could not be written, once known.
struct Saving {
  std::filesystem::path chosen;
  std::filesystem::path part;
  std::optional<SaveFailure> failure;
};

constexpr char saving_key[] = "zirorez-download-saving";

Saving* saving_of(WebKitDownload* download) {
  return static_cast<Saving*>(g_object_get_data(G_OBJECT(download), saving_key));
}

SaveFailure failure_of_errno(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return SaveFailure::no_space;
    case EACCES:
    case EPERM:
    case EROFS:
      return SaveFailure::not_allowed;
    case ENOENT:
    case ENOTDIR:
      return SaveFailure::folder_gone;
    default:
      return SaveFailure::disk_error;
  }
}

// WebKit says only that the destination failed; the system's reason is in
// its message, in the system's words, which are this process's too.
SaveFailure failure_of_message(const char* message) {
  if (message != nullptr) {
    for (const int code : {ENOSPC, EDQUOT, EFBIG, EACCES, EPERM, EROFS, ENOENT, ENOTDIR}) {
      if (std::strstr(message, g_strerror(code)) != nullptr) return failure_of_errno(code);
    }
  }
  return SaveFailure::disk_error;
}

// A free name for the part file beside `chosen`, or why the folder cannot
// be written to (errno's code).
struct PartName {
  std::filesystem::path path;
  int error = 0;
};

// Finds the name by making the file, which also proves that the folder can
// be written to; WebKit then makes it anew (it writes only to a file that
// is not there).
PartName make_part_name(const std::filesystem::path& chosen) {
  std::string name = chosen.parent_path() / ("." + chosen.filename().string() + ".XXXXXX.part");
  const int fd = g_mkstemp_full(name.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return {{}, errno};
  close(fd);
  std::filesystem::path part(name);
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  return {std::move(part), 0};
}

void tell_end(WebKitDownload* download, DownloadFinished report) {
  auto window = GtkWindowHandle::of_view(webkit_download_get_web_view(download));
  if (!window || !window->options().on_download) return;
  DownloadEvent event = std::move(report);
  (void)window->options().on_download(*window, event);
}

// Asks the window's download hook where `download` goes, and answers the
// download: its part file beside the chosen place, or cancelled. The hook
// may run a Save dialog, which runs the event loop until it is answered or
// the application ends.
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
  if (!window->options().on_download(*window, event)) {
    webkit_download_cancel(download);
    return;
  }
  auto* saving = new Saving{std::get<DownloadRequested>(event).destination, {}, {}};
  g_object_set_data_full(G_OBJECT(download), saving_key, saving,
                         [](gpointer data) { delete static_cast<Saving*>(data); });
  PartName part = make_part_name(saving->chosen);
  if (part.error != 0) {
    saving->failure = failure_of_errno(part.error);
    webkit_download_cancel(download);
    return;
  }
  saving->part = std::move(part.path);
  webkit_download_set_destination(download, saving->part.c_str());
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

void download_failed(WebKitDownload* download, GError* error, gpointer /*app*/) {
  g_object_set_data(G_OBJECT(download), failed_key, GINT_TO_POINTER(1));
  Saving* saving = saving_of(download);
  if (saving == nullptr) return;
  if (!saving->failure && error != nullptr &&
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK)) {
    saving->failure = SaveFailure::broken_off;
  } else if (!saving->failure && error != nullptr &&
             g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    saving->failure = failure_of_message(error->message);
  }
  // WebKit removes what it wrote of a failed download; the part file is
  // made sure of here, as the user is told that nothing was saved.
  if (!saving->part.empty()) {
    std::error_code ignored;
    std::filesystem::remove(saving->part, ignored);
  }
}

// The part file becomes the chosen file at once, replacing one the user
// agreed to replace.
void download_finished(WebKitDownload* download, gpointer /*app*/) {
  Saving* saving = saving_of(download);
  const bool failed = g_object_get_data(G_OBJECT(download), failed_key) != nullptr;
  if (saving == nullptr) {
    tell_end(download, DownloadFinished{download_address(download),
                                        failed ? std::nullopt : destination_path(download), !failed,
                                        std::nullopt});
    return;
  }
  DownloadFinished report{download_address(download), std::nullopt, false, std::nullopt};
  if (!failed && std::rename(saving->part.c_str(), saving->chosen.c_str()) != 0) {
    saving->failure = failure_of_errno(errno);
    std::error_code ignored;
    std::filesystem::remove(saving->part, ignored);
  } else if (!failed) {
    report.path = saving->chosen;
    report.success = true;
  }
  // A download cancelled (by the user, or the page gone) is no failure to
  // write.
  if (!report.success && saving->failure)
    report.failed = SaveFailed{saving->chosen, *saving->failure};
  tell_end(download, std::move(report));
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

std::optional<std::string> sandbox_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    // The bubblewrap that WebKit runs, asked for the namespaces that the
    // web process's sandbox is made of.
    const gchar* probe[] = {
        "/usr/bin/bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
        "/bin/true",      nullptr};
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(probe), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                      nullptr, nullptr, nullptr, &errors, &status, &error)) {
      std::string text =
          std::string("bubblewrap (/usr/bin/bwrap) could not be run: ") + error->message;
      g_error_free(error);
      return text;
    }
    std::string said = errors != nullptr ? g_strstrip(errors) : "";
    g_free(errors);
    if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
    return "this system does not let bubblewrap make the namespaces it needs (" + said +
           "); user namespaces must be allowed (sysctl user.max_user_namespaces, "
           "kernel.unprivileged_userns_clone)";
  }();
  return reason;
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
  // The pages come from the backend and render what the user hands them
  // (statements from banks and elsewhere): their web process runs in a
  // sandbox of its own namespaces (bubblewrap), which gives it no file of
  // the user's; it needs none, since downloads are written, the print
  // dialog run and the launch files read outside it. Set before the
  // context's first web process exists, as it must be.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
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
