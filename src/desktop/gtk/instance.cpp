// One running instance per user and login session, on the session bus.
//
// The running instance owns the well-known name that is the application's
// identifier ("com.zirorez.desktop") and serves one method at
// /com/zirorez/desktop: Open(aay files, a{sv} platform_data) -> (b taken).
// A later launch asks for the name; when another connection owns it, the
// launch calls Open and ends once the answer is "taken". Only the same
// user reaches the session bus: the bus admits a connection only after it
// has authenticated as the bus's own user (the EXTERNAL mechanism, the
// peer's credentials on the socket).
//
// GApplication offers the same name and an Open method, but its later
// launch sends Open without waiting for an answer, so it cannot learn that
// the running instance was closing and its files would be lost; here the
// answer says whether the files were taken, and every wait is bounded.
#include "instance.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zirorez::desktop {
namespace {

constexpr char object_path[] = "/com/zirorez/desktop";
constexpr char interface_name[] = "com.zirorez.desktop.Instance";
constexpr char introspection[] =
    "<node><interface name='com.zirorez.desktop.Instance'>"
    "<method name='Open'><arg type='aay' name='files' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/>"
    "<arg type='b' name='taken' direction='out'/></method>"
    "</interface></node>";

// Connecting to the bus and asking for the name take a moment on a
// working bus; a bus that does not answer within this time is treated as
// none, and the launch runs on its own.
constexpr int bus_timeout_ms = 2000;
// The running instance answers Open from its event loop, even before its
// window exists; the loop is held up only briefly (a page-load hook, a
// webview being made), but on a busy machine that can take seconds. A
// running instance that gives no answer within this time is taken to be
// hung, and the launch runs on its own.
constexpr int open_timeout_ms = 10000;

// What one message may carry: more files or longer paths than any file
// manager hands over are taken for a malformed message and refused.
constexpr gsize max_files = 4096;
constexpr gsize max_path_bytes = 4096;

// The reply of RequestName.
constexpr guint32 primary_owner = 1;
// RequestName's flag: fail rather than wait in the queue for the name.
constexpr guint32 do_not_queue = 4;

// The session bus's address, as the user's session gives it: the
// environment's, or the socket "bus" in the user's runtime folder. Never
// one that would start a bus of its own.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::string socket = std::string(runtime) + "/bus";
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

struct Connecting {
  GDBusConnection* connection = nullptr;
  bool done = false;
};

void connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* connecting = static_cast<Connecting*>(data);
  connecting->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  connecting->done = true;
}

gboolean cancel_connecting(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// Connects to the bus at `address`, or gives up after bus_timeout_ms.
GDBusConnection* connect_bounded(const std::string& address) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  Connecting connecting;
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &connected, &connecting);
  GSource* timeout = g_timeout_source_new(bus_timeout_ms);
  g_source_set_callback(timeout, &cancel_connecting, cancellable, nullptr);
  g_source_attach(timeout, context);
  while (!connecting.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return connecting.connection;
}

// Asks the bus for `name` without queueing; true when this connection now
// owns it.
bool own_name(GDBusConnection* connection, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == primary_owner;
}

GVariant* platform_data() {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, variable] : {std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"},
                                      std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value));
    }
  }
  return g_variant_builder_end(&data);
}

// Hands `files` to the owner of `name`; true when it has taken them.
bool hand_over(GDBusConnection* connection, const std::string& name,
               const std::vector<std::filesystem::path>& files) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
  for (const auto& file : files) {
    // The path's bytes as they are, without a terminating zero.
    const std::string& bytes = file.native();
    g_variant_builder_add_value(
        &list, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
  }
  GVariant* reply = g_dbus_connection_call_sync(
      connection, name.c_str(), object_path, interface_name, "Open",
      g_variant_new("(@aay@a{sv})", g_variant_builder_end(&list), platform_data()),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, open_timeout_ms, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean taken = FALSE;
  g_variant_get(reply, "(b)", &taken);
  g_variant_unref(reply);
  return taken != FALSE;
}

// The hand-over in `parameters`, or none when the message is malformed:
// too many files, a path that is empty, relative, too long or holds a zero
// byte (but for one at its end).
std::optional<HandOver> read_hand_over(GVariant* parameters) {
  GVariant* list = nullptr;
  GVariant* data = nullptr;
  g_variant_get(parameters, "(@aay@a{sv})", &list, &data);
  std::optional<HandOver> received = HandOver{};
  const gsize count = g_variant_n_children(list);
  if (count > max_files) received.reset();
  for (gsize i = 0; received && i < count; ++i) {
    GVariant* item = g_variant_get_child_value(list, i);
    gsize size = 0;
    const auto* bytes =
        static_cast<const char*>(g_variant_get_fixed_array(item, &size, sizeof(char)));
    std::string_view path(bytes != nullptr ? bytes : "", size);
    // GLib's byte strings carry a terminating zero; one is allowed.
    if (path.ends_with('\0')) path.remove_suffix(1);
    if (path.empty() || path.size() > max_path_bytes || path.front() != '/' ||
        path.find('\0') != std::string_view::npos) {
      received.reset();
    } else {
      received->files.emplace_back(std::string(path));
    }
    g_variant_unref(item);
  }
  if (received) {
    const char* text = nullptr;
    if (g_variant_lookup(data, "activation-token", "&s", &text)) {
      received->activation_token = text;
    }
    if (g_variant_lookup(data, "desktop-startup-id", "&s", &text)) received->startup_id = text;
  }
  g_variant_unref(list);
  g_variant_unref(data);
  return received;
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer channel) {
  if (std::strcmp(method, "Open") != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  static_cast<InstanceChannel*>(channel)->answer(invocation);
}

const GDBusInterfaceVTable vtable{&method_call, nullptr, nullptr, {}};

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  return node->interfaces[0];
}

}  // namespace

InstanceChannel::InstanceChannel(GDBusConnection* connection, std::string name)
    : connection_(connection), name_(std::move(name)) {
  registration_ = g_dbus_connection_register_object(connection_, object_path, interface_info(),
                                                    &vtable, this, nullptr, nullptr);
}

InstanceChannel::~InstanceChannel() {
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  g_object_unref(connection_);
}

void InstanceChannel::answer(GDBusMethodInvocation* invocation) {
  std::optional<HandOver> received =
      read_hand_over(g_dbus_method_invocation_get_parameters(invocation));
  if (!received) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "malformed hand-over");
    return;
  }
  HandOverAnswer taken = HandOverAnswer::refused;
  if (!closed_ && !receiver_) {
    // Before the main window exists (launches racing this one at start):
    // taken now, so that they need not wait for the window, and handed on
    // once it exists.
    held_.push_back(std::move(*received));
    taken = HandOverAnswer::taken;
  } else if (!closed_) {
    taken = receiver_(std::move(*received));
  }
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(b)", taken == HandOverAnswer::taken ? TRUE : FALSE));
}

void InstanceChannel::listen(Receiver receiver) {
  receiver_ = std::move(receiver);
  for (HandOver& held : std::exchange(held_, {})) (void)receiver_(std::move(held));
}

void InstanceChannel::close() {
  if (std::exchange(closed_, true)) return;
  g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

InstanceClaim claim_instance(std::string_view identifier,
                             const std::vector<std::filesystem::path>& files) {
  const std::string name(identifier);
  if (name.empty() || !g_dbus_is_name(name.c_str())) return {};
  const std::string address = session_bus_address();
  if (address.empty()) return {};
  GDBusConnection* connection = connect_bounded(address);
  if (connection == nullptr) return {};

  // The method is in place before the name is owned, so no later launch
  // finds the name without it. Calls are answered from the event loop,
  // which runs only after this function has returned.
  auto channel = std::make_shared<InstanceChannel>(connection, name);
  if (!channel->registered()) return {};
  if (own_name(connection, name)) return {false, std::move(channel)};
  if (hand_over(connection, name, files)) return {true, nullptr};
  // The running instance is closing or does not answer: this launch runs as
  // an instance of its own, and as the running one if the other has given
  // up the name meanwhile.
  if (own_name(connection, name)) return {false, std::move(channel)};
  return {};
}

}  // namespace zirorez::desktop
