// What a page may reach, held by WebKit's content filter: a compiled list
// of rules that the web process applies to every load it starts (pages,
// frames, subresources, fetch and XMLHttpRequest, WebSocket, EventSource,
// beacons, media, fonts, workers' scripts), before the request leaves it,
// so a refused address is neither looked up nor connected to.
//
// The engine's own PDF viewer is admitted beside the page's reach: WebKit
// shows a PDF (a page, a frame, an embed or object, a blob: of the page's)
// by loading its built-in viewer into the document, and the filter holds
// those loads too. On WebKitGTK 2.50, as observed with a page that shows
// PDFs in each of these ways, the viewer's documents, scripts, worker,
// styles, images and translations all come from webkit-pdfjs-viewer://pdfjs/
// (web/viewer.html, build/pdf.mjs, build/pdf.worker.mjs, web/locale/...,
// extras/...), which the web process answers from resources compiled into
// the library; the PDF's bytes are the page's own response (or blob:), never
// fetched again. Nothing else of the viewer is admitted, and WebKit puts none
// of these addresses to the navigation hook.
#include <glib/gstdio.h>

#include <string>
#include <utility>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

// The folder that the compiled filters are kept in while the program runs,
// made on first use; and the store over it.
struct FilterStore {
  std::string folder;
  WebKitUserContentFilterStore* store = nullptr;
};

FilterStore& filter_store() {
  static FilterStore kept;
  if (kept.store == nullptr) {
    GError* error = nullptr;
    gchar* folder = g_dir_make_tmp("zirorez-reach-XXXXXX", &error);
    if (folder == nullptr) {
      g_clear_error(&error);
      return kept;
    }
    kept.folder = folder;
    g_free(folder);
    kept.store = webkit_user_content_filter_store_new(kept.folder.c_str());
  }
  return kept;
}

// `text` with every character that a rule's pattern reads specially
// escaped, so that it matches only itself.
std::string pattern_literal(std::string_view text) {
  std::string pattern;
  for (const char c : text) {
    if (std::string_view(".*+?()[]{}^$|\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// `text` as a JSON string literal (the rules' patterns are ASCII).
std::string json_literal(std::string_view text) {
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

std::string rule(std::string_view pattern, std::string_view action) {
  return R"({"trigger":{"url-filter":)" + json_literal(pattern) + R"(},"action":{"type":")" +
         std::string(action) + "\"}}";
}

// The pattern of every address on `origin`, as WebKit writes the address
// it filters: the default port left out, a path always present, and
// possibly user information before the host.
std::optional<std::string> origin_pattern(std::string_view origin) {
  const std::optional<url::Url> parsed = url::parse(origin);
  if (!parsed || !parsed->serialized_host()) return std::nullopt;
  std::string authority = *parsed->serialized_host();
  if (const auto port = parsed->port_number()) authority += ":" + std::to_string(*port);
  return "^" + pattern_literal(parsed->scheme()) + "://([^/?#@]*@)?" + pattern_literal(authority) +
         "/";
}

struct Compiling {
  std::weak_ptr<GtkWindowHandle> window;
  unsigned serial = 0;
};

// The prefix of every address of the engine's built-in PDF viewer.
constexpr std::string_view pdf_viewer_prefix = "webkit-pdfjs-viewer://pdfjs/";

}  // namespace

std::string content_filter_rules(const page::AllowedAddresses& reach) {
  // Everything is blocked; then what the page may reach is let through
  // again, as a later rule overrides an earlier one.
  std::string rules = "[" + rule(".*", "block");
  rules += "," + rule("^" + pattern_literal(pdf_viewer_prefix), "ignore-previous-rules");
  for (const std::string& scheme : reach.schemes) {
    rules += "," + rule("^" + pattern_literal(scheme) + ":", "ignore-previous-rules");
  }
  for (const std::string& origin : reach.origins) {
    if (auto pattern = origin_pattern(origin)) {
      rules += "," + rule(*pattern, "ignore-previous-rules");
    }
  }
  return rules + "]";
}

void remove_filter_store() {
  FilterStore& kept = filter_store();
  if (kept.store == nullptr) return;
  g_clear_object(&kept.store);
  if (GDir* dir = g_dir_open(kept.folder.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(kept.folder.c_str(), name, nullptr);
      g_remove(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
  g_rmdir(kept.folder.c_str());
}

void GtkWindowHandle::apply_allowed_addresses(const page::AllowedAddresses& reach) {
  ++filters_compiling_;
  const unsigned serial = ++filter_serial_;
  WebKitUserContentFilterStore* store = filter_store().store;
  if (store == nullptr) return;  // nothing can be compiled: nothing loads
  const std::string rules = content_filter_rules(reach);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  const std::string identifier = "reach-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                                 "-" + std::to_string(serial);
  webkit_user_content_filter_store_save(
      store, identifier.c_str(), source, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Compiling> compiling(static_cast<Compiling*>(data));
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(object), result, nullptr);
        auto window = compiling->window.lock();
        if (window) window->allowed_addresses_compiled(filter, compiling->serial);
        if (filter != nullptr) webkit_user_content_filter_unref(filter);
      },
      new Compiling{weak_from_this(), serial});
  g_bytes_unref(source);
}

void GtkWindowHandle::allowed_addresses_compiled(WebKitUserContentFilter* filter, unsigned serial) {
  // A filter that failed to compile leaves the page where it was, and the
  // loads waiting for it wait on: the page never reaches more than it may.
  if (filter == nullptr || view_ == nullptr) return;
  --filters_compiling_;
  // A reach asked for later has been put in place already.
  if (serial > filter_in_force_) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
    // The new filter comes first, so no load in between goes unfiltered.
    webkit_user_content_manager_add_filter(manager, filter);
    if (!filter_id_.empty()) {
      webkit_user_content_manager_remove_filter_by_id(manager, filter_id_.c_str());
    }
    filter_id_ = webkit_user_content_filter_get_identifier(filter);
    filter_in_force_ = serial;
  }
  if (filters_compiling_ > 0) return;
  for (auto& task : std::exchange(held_until_filter_, {})) task();
}

void GtkWindowHandle::after_allowed_addresses(std::function<void()> task) {
  if (filters_compiling_ > 0) {
    held_until_filter_.push_back(std::move(task));
  } else {
    task();
  }
}

}  // namespace zirorez::desktop::gtk
