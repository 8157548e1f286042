// A window's request for an activation token of its own on Wayland
// (xdg_activation_v1), made through the compositor connection that GDK holds.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <wayland-client.h>

#include <cstring>
#include <memory>
#include <utility>

#include "gtk_desktop.h"
#include "xdg-activation-v1-client-protocol.h"

namespace zirorez::desktop::gtk {
namespace {

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t /*version*/) {
  auto* activation = static_cast<xdg_activation_v1**>(data);
  if (*activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    *activation = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}

void on_global_remove(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

// The compositor's xdg_activation_v1, bound anew, its events on the
// display's default queue (which GDK dispatches); none where it is not
// offered. The globals are read on a queue of this function's own, so that
// no event of GDK's is dispatched here.
xdg_activation_v1* bind_activation(wl_display* display) {
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
  wl_registry* registry = wl_display_get_registry(wrapped);
  wl_proxy_wrapper_destroy(wrapped);
  xdg_activation_v1* activation = nullptr;
  wl_registry_add_listener(registry, &registry_listener, &activation);
  wl_display_roundtrip_queue(display, queue);
  wl_registry_destroy(registry);
  if (activation != nullptr) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(activation), nullptr);
  wl_event_queue_destroy(queue);
  return activation;
}

struct TokenRequest {
  xdg_activation_v1* activation;
  xdg_activation_token_v1* token;
  std::function<void(std::string)> on_token;
};

void on_done(void* data, xdg_activation_token_v1* /*token*/, const char* token) {
  std::unique_ptr<TokenRequest> request(static_cast<TokenRequest*>(data));
  // The token stays valid without the objects it came through.
  xdg_activation_token_v1_destroy(request->token);
  xdg_activation_v1_destroy(request->activation);
  request->on_token(token);
}

constexpr xdg_activation_token_v1_listener token_listener{on_done};

}  // namespace

bool request_activation_token(GtkWindow* window, std::function<void(std::string)> on_token) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (!GDK_IS_WAYLAND_DISPLAY(display) || shown == nullptr) return false;
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  xdg_activation_v1* activation = bind_activation(connection);
  if (activation == nullptr) return false;
  auto* request = new TokenRequest{activation, xdg_activation_v1_get_activation_token(activation),
                                   std::move(on_token)};
  xdg_activation_token_v1_add_listener(request->token, &token_listener, request);
  // The window itself asks, with no seat and input serial: no input of the
  // user's led to the request, and a token that named some would be refused.
  xdg_activation_token_v1_set_surface(request->token, gdk_wayland_window_get_wl_surface(shown));
  xdg_activation_token_v1_commit(request->token);
  wl_display_flush(connection);
  return true;
}

}  // namespace zirorez::desktop::gtk
