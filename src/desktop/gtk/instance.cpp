// One running instance per user and login session, on the session bus.
//
// The running instance owns the well-known name that is the application's
// identifier ("com.zirorez.desktop") and serves, at /com/zirorez/desktop:
//
//   Open(aay files, a{sv} platform_data) -> (b taken)
//   Commit(t batch)
//   Cancel(t batch)
//
// A later launch asks for the name; when another connection owns it, the
// launch hands its files over as one batch, numbered by the launch
// ("batch" in platform_data), in pieces of at most max_piece each, every
// piece but the last marked "more"; each Open is answered, and "taken" for
// the last means that the batch fits and waits. The launch then sends
// Commit, and ends; only then does the running instance take the batch.
// A launch that gives up (no answer in time, or a refusal) sends Cancel
// and runs on its own (or, where the refusal came from an instance that
// closes, as the instance in its place), so a running instance that answers late (it was
// stopped, or busy) never shows the files of a launch that has shown them
// itself. A batch whose sender leaves the bus without either is dropped.
// An Open without "batch" is a whole hand-over in one message, taken at
// once, as tools that call the method once (gdbus call) send it.
//
// Only the same user reaches the session bus: the bus admits a connection
// only after it has authenticated as the bus's own user (the EXTERNAL
// mechanism, the peer's credentials on the socket).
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
    "<method name='Commit'><arg type='t' name='batch' direction='in'/></method>"
    "<method name='Cancel'><arg type='t' name='batch' direction='in'/></method>"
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

// The longest path a later launch hands over: its working folder and a
// name relative to it, each within the system's limit (PATH_MAX, 4,096
// bytes with the terminating zero). A longer one is taken for a malformed
// message and refused.
constexpr gsize max_path_bytes = 2 * 4096;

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

// The unique name of the connection that owns `name`; empty when none
// does (or the bus does not answer).
std::string name_owner(GDBusConnection* connection, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, nullptr);
  if (reply == nullptr) return {};
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string unique(owner);
  g_variant_unref(reply);
  return unique;
}

GVariant* platform_data(guint64 batch, bool more) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&data, "{sv}", "batch", g_variant_new_uint64(batch));
  if (more) g_variant_builder_add(&data, "{sv}", "more", g_variant_new_boolean(TRUE));
  for (const auto& [key, variable] : {std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"},
                                      std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value));
    }
  }
  return g_variant_builder_end(&data);
}

// Sends the method `method` with `batch` to `name`, without waiting for
// an answer; it is on its way once the connection is flushed.
void send_word(GDBusConnection* connection, const std::string& name, const char* method,
               guint64 batch) {
  GDBusMessage* message =
      g_dbus_message_new_method_call(name.c_str(), object_path, interface_name, method);
  g_dbus_message_set_body(message, g_variant_new("(t)", batch));
  g_dbus_message_set_flags(message,
                           static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                          G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
  g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(message);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

// Hands `files` to the owner of `name`; true when it has taken them. The
// answers to every piece must come within open_timeout_ms, all told.
bool hand_over(GDBusConnection* connection, const std::string& name,
               const std::vector<std::filesystem::path>& files) {
  const guint64 batch = (static_cast<guint64>(g_random_int()) << 32) | g_random_int();
  const gint64 deadline = g_get_monotonic_time() + gint64{open_timeout_ms} * 1000;
  const auto pieces = split_into_pieces(files);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
    gboolean taken = FALSE;
    if (left_ms > 0) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
      for (const auto& file : pieces[i]) {
        // The path's bytes as they are, without a terminating zero.
        const std::string& bytes = file.native();
        g_variant_builder_add_value(
            &list, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
      }
      GVariant* reply = g_dbus_connection_call_sync(
          connection, name.c_str(), object_path, interface_name, "Open",
          g_variant_new("(@aay@a{sv})", g_variant_builder_end(&list), platform_data(batch, !last)),
          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(left_ms),
          nullptr, nullptr);
      if (reply != nullptr) {
        g_variant_get(reply, "(b)", &taken);
        g_variant_unref(reply);
      }
    }
    if (!taken) {
      // Whatever the running instance holds of this batch, or takes when
      // it gets to the pieces still waiting, it drops.
      send_word(connection, name, "Cancel", batch);
      return false;
    }
  }
  send_word(connection, name, "Commit", batch);
  return true;
}

// One Open call: its part of a later launch's files, and its batch.
struct Piece {
  HandOver hand_over;
  std::optional<guint64> batch;  // absent: a whole hand-over, taken at once
  bool more = false;             // pieces of the batch are still to come
};

// The piece in `parameters`, or none when the message is malformed: more
// than max_piece, a path that is empty, relative, too long or holds a zero
// byte (but for one at its end), "more" without a batch.
std::optional<Piece> read_piece(GVariant* parameters) {
  GVariant* list = nullptr;
  GVariant* data = nullptr;
  g_variant_get(parameters, "(@aay@a{sv})", &list, &data);
  std::optional<Piece> received = Piece{};
  const gsize count = g_variant_n_children(list);
  if (count > max_piece.files) received.reset();
  std::size_t bytes_in_all = 0;
  for (gsize i = 0; received && i < count; ++i) {
    GVariant* item = g_variant_get_child_value(list, i);
    gsize size = 0;
    const auto* bytes =
        static_cast<const char*>(g_variant_get_fixed_array(item, &size, sizeof(char)));
    std::string_view path(bytes != nullptr ? bytes : "", size);
    // GLib's byte strings carry a terminating zero; one is allowed.
    if (path.ends_with('\0')) path.remove_suffix(1);
    bytes_in_all += path.size();
    if (path.empty() || path.size() > max_path_bytes || path.front() != '/' ||
        path.find('\0') != std::string_view::npos || bytes_in_all > max_piece.bytes) {
      received.reset();
    } else {
      received->hand_over.files.emplace_back(std::string(path));
    }
    g_variant_unref(item);
  }
  if (received) {
    guint64 batch = 0;
    if (g_variant_lookup(data, "batch", "t", &batch)) received->batch = batch;
    gboolean more = FALSE;
    if (g_variant_lookup(data, "more", "b", &more)) received->more = more != FALSE;
    const char* text = nullptr;
    if (g_variant_lookup(data, "activation-token", "&s", &text)) {
      received->hand_over.activation_token = text;
    }
    if (g_variant_lookup(data, "desktop-startup-id", "&s", &text)) {
      received->hand_over.startup_id = text;
    }
    if (received->more && !received->batch) received.reset();
  }
  g_variant_unref(list);
  g_variant_unref(data);
  return received;
}

void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer data) {
  auto* channel = static_cast<InstanceChannel*>(data);
  if (std::strcmp(method, "Open") == 0) {
    channel->answer(invocation);
    return;
  }
  const bool commit = std::strcmp(method, "Commit") == 0;
  if (!commit && std::strcmp(method, "Cancel") != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  guint64 batch = 0;
  g_variant_get(parameters, "(t)", &batch);
  channel->conclude({sender != nullptr ? sender : "", batch}, commit);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void sender_left(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (*new_owner == '\0') static_cast<InstanceChannel*>(data)->forget(name);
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
  for (const auto& [sender, subscription] : watches_) {
    g_dbus_connection_signal_unsubscribe(connection_, subscription);
  }
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  g_object_unref(connection_);
}

HandOverSize InstanceChannel::held_elsewhere() const {
  HandOverSize size = burst_held_ ? burst_held_() : HandOverSize{};
  for (const HandOver& held : held_) size += size_of(held.files);
  return size;
}

void InstanceChannel::answer(GDBusMethodInvocation* invocation) {
  std::optional<Piece> piece = read_piece(g_dbus_method_invocation_get_parameters(invocation));
  if (!piece) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "malformed hand-over");
    return;
  }
  bool taken = false;
  if (!closed_ && !piece->batch) {
    // Whole in one message: taken now, if it fits.
    HandOverSize held = batches_.held();
    held += held_elsewhere();
    if (fits_in_burst(held, size_of(piece->hand_over.files))) {
      taken = take(std::move(piece->hand_over)) == HandOverAnswer::taken;
    }
  } else if (!closed_) {
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    const HandOverBatches::Key key{sender != nullptr ? sender : "", *piece->batch};
    const bool last = !piece->more;
    HandOver platform{
        {}, std::move(piece->hand_over.activation_token), std::move(piece->hand_over.startup_id)};
    const HandOverBatches::Step step =
        batches_.add(key, std::move(piece->hand_over.files), last, held_elsewhere());
    taken = step != HandOverBatches::Step::refused;
    if (taken && last) waiting_[key] = std::move(platform);
    if (taken) watch(key.sender);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", taken ? TRUE : FALSE));
}

void InstanceChannel::conclude(const HandOverBatches::Key& key, bool commit) {
  std::optional<std::vector<std::filesystem::path>> files =
      commit ? batches_.commit(key) : std::nullopt;
  if (!commit) batches_.cancel(key);
  auto waiting = waiting_.find(key);
  if (waiting != waiting_.end()) {
    HandOver hand_over = std::move(waiting->second);
    waiting_.erase(waiting);
    if (files && !closed_) {
      hand_over.files = std::move(*files);
      (void)take(std::move(hand_over));
    }
  }
  unwatch_if_done(key.sender);
}

void InstanceChannel::forget(const std::string& sender) {
  batches_.forget(sender);
  std::erase_if(waiting_, [&sender](const auto& entry) { return entry.first.sender == sender; });
  unwatch_if_done(sender);
}

void InstanceChannel::watch(const std::string& sender) {
  if (sender.empty() || watches_.contains(sender)) return;
  watches_[sender] = g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", sender.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, &sender_left, this,
      nullptr);
}

void InstanceChannel::unwatch_if_done(const std::string& sender) {
  if (batches_.has_sender(sender)) return;
  if (auto watch = watches_.find(sender); watch != watches_.end()) {
    g_dbus_connection_signal_unsubscribe(connection_, watch->second);
    watches_.erase(watch);
  }
}

HandOverAnswer InstanceChannel::take(HandOver hand_over) {
  if (closed_) return HandOverAnswer::refused;
  if (!receiver_) {
    // Before the main window exists (launches racing this one at start):
    // taken now, so that they need not wait for the window, and handed on
    // once it exists.
    held_.push_back(std::move(hand_over));
    return HandOverAnswer::taken;
  }
  return receiver_(std::move(hand_over));
}

void InstanceChannel::listen(Receiver receiver, std::function<HandOverSize()> burst_held) {
  receiver_ = std::move(receiver);
  burst_held_ = std::move(burst_held);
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
  // Each owner is asked once, by its unique name. A closing instance gives
  // up the name before it refuses (its release goes to the bus before its
  // answer), so this launch then owns the name, or hands over to the
  // launch that took it first. An owner that refuses (the batch does not
  // fit) or does not answer while it keeps the name lets this launch run
  // on its own, as does a launch that has spent open_timeout_ms on this.
  const gint64 until = g_get_monotonic_time() + gint64{open_timeout_ms} * 1000;
  std::string refused_by;
  for (;;) {
    if (own_name(connection, name)) return {false, std::move(channel)};
    if (g_get_monotonic_time() >= until) return {};
    // None: given up since, or the bus did not answer.
    const std::string owner = name_owner(connection, name);
    if (owner.empty()) continue;
    if (owner == refused_by) return {};
    if (hand_over(connection, owner, files)) return {true, nullptr};
    refused_by = owner;
  }
}

}  // namespace zirorez::desktop
