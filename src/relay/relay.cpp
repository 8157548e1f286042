// The relay's threads: one accepts connections, and each connection has one
// that reads its request and then carries its bytes both ways, waiting on
// both sockets at once so that neither direction waits for the other. All
// of them also wait on the relay's stop socket, which the stop makes
// readable.
#include "relay/relay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "relay/socket.h"

namespace zirorez::relay {
namespace {

// RFC 1928's values.
constexpr std::byte socks_version{5};
constexpr std::byte no_authentication{0};
constexpr std::byte no_acceptable_method{0xFF};
constexpr std::byte connect_command{1};
constexpr std::byte ipv4_address{1};
constexpr std::byte domain_name{3};
constexpr std::byte ipv6_address{4};

enum class Reply : std::uint8_t {
  succeeded = 0,
  general_failure = 1,
  not_allowed = 2,
  refused = 5,
  command_not_supported = 7,
  address_type_not_supported = 8,
};

// The backend's page is named by its address, so the browser asks for the
// host as the page's address has it: this text, or these four bytes.
constexpr std::string_view backend_host = "127.0.0.1";

// How long a client that has connected may take to say what it wants; a
// connection carried on may then be idle without end (a WebSocket often
// is).
constexpr std::chrono::seconds request_patience{10};

constexpr std::size_t carry_buffer = 64 * 1024;

// Reads all of `into` from the client, each part within the request's
// patience, unless the relay stops.
bool read_exactly(const net::Socket& socket, std::span<std::byte> into, const net::Socket& stop) {
  while (!into.empty()) {
    const std::ptrdiff_t got = net::receive(socket, into, &stop, request_patience);
    if (got <= 0) return false;
    into = into.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

// The reply to a request, with the bound address left empty: the browser
// reads past it and uses nothing of it.
void send_reply(const net::Socket& socket, Reply reply, const net::Socket& stop) {
  const std::array<std::byte, 10> bytes{socks_version, static_cast<std::byte>(reply), std::byte{0},
                                        ipv4_address};
  (void)net::send_all(socket, bytes, &stop);
}

// What a client asked to be connected to.
struct Destination {
  std::string host;  // a name or a dotted IPv4 address; empty for IPv6
  std::uint16_t port = 0;
};

// Reads the client's greeting and request and answers the greeting; the
// request's own answer is the caller's. Absent when the client said
// something that ends the connection (having been told why, where the
// protocol has a way to say it).
std::optional<Destination> read_request(const net::Socket& client, const net::Socket& stop) {
  std::array<std::byte, 255> buffer{};
  if (!read_exactly(client, std::span(buffer).first(2), stop) || buffer[0] != socks_version) {
    return std::nullopt;
  }
  const auto methods = std::span(buffer).first(std::to_integer<std::size_t>(buffer[1]));
  if (!read_exactly(client, methods, stop)) return std::nullopt;
  if (std::find(methods.begin(), methods.end(), no_authentication) == methods.end()) {
    (void)net::send_all(client, std::array{socks_version, no_acceptable_method}, &stop);
    return std::nullopt;
  }
  if (!net::send_all(client, std::array{socks_version, no_authentication}, &stop)) {
    return std::nullopt;
  }

  std::array<std::byte, 4> head{};
  if (!read_exactly(client, head, stop) || head[0] != socks_version) return std::nullopt;
  Destination destination;
  if (head[3] == ipv4_address) {
    std::array<std::byte, 4> address{};
    if (!read_exactly(client, address, stop)) return std::nullopt;
    for (std::size_t i = 0; i < address.size(); ++i) {
      if (i > 0) destination.host += '.';
      destination.host += std::to_string(std::to_integer<unsigned>(address[i]));
    }
  } else if (head[3] == domain_name) {
    std::array<std::byte, 1> length{};
    if (!read_exactly(client, length, stop)) return std::nullopt;
    const auto name = std::span(buffer).first(std::to_integer<std::size_t>(length[0]));
    if (!read_exactly(client, name, stop)) return std::nullopt;
    for (const std::byte b : name) destination.host += static_cast<char>(b);
  } else if (head[3] == ipv6_address) {
    if (!read_exactly(client, std::span(buffer).first(16), stop)) return std::nullopt;
  } else {
    // Its length is unknown, so nothing after it can be read.
    send_reply(client, Reply::address_type_not_supported, stop);
    return std::nullopt;
  }
  std::array<std::byte, 2> port{};
  if (!read_exactly(client, port, stop)) return std::nullopt;
  destination.port = static_cast<std::uint16_t>(std::to_integer<unsigned>(port[0]) << 8 |
                                                std::to_integer<unsigned>(port[1]));
  // BIND and UDP ASSOCIATE would let the page be reached, or send UDP.
  if (head[1] != connect_command) {
    send_reply(client, Reply::command_not_supported, stop);
    return std::nullopt;
  }
  return destination;
}

// One direction of a connection carried on: bytes read from `from` and not
// yet written to `to`.
struct Direction {
  const net::Socket& from;
  const net::Socket& to;
  std::vector<std::byte> buffer = std::vector<std::byte>(carry_buffer);
  std::size_t start = 0;
  std::size_t end = 0;
  bool from_ended = false;
  bool passed_on = false;  // `to` has been told of the end

  bool holding() const { return start < end; }
};

// Carries bytes both ways between `client` and `backend`, each end of a
// stream passed on to the other side, until both streams have ended, one
// side fails, or `stop` becomes readable. Both sockets are non-blocking.
void carry(const net::Socket& client, const net::Socket& backend, const net::Socket& stop) {
  Direction ways[2] = {{client, backend}, {backend, client}};
  while (!ways[0].passed_on || !ways[1].passed_on) {
    // A direction reads only once what it read has been written: at most
    // one buffer is held each way.
    net::Watch watches[3] = {
        {&client, !ways[0].from_ended && !ways[0].holding(), ways[1].holding()},
        {&backend, !ways[1].from_ended && !ways[1].holding(), ways[0].holding()},
        {&stop, true}};
    if (!net::wait(watches, {}) || watches[2].readable) return;
    for (std::size_t i = 0; i < 2; ++i) {
      Direction& way = ways[i];
      const bool readable = watches[i].readable;
      const bool writable = watches[1 - i].writable;
      if (readable && !way.from_ended && !way.holding()) {
        const std::ptrdiff_t got = net::receive_now(way.from, way.buffer);
        if (got == 0) way.from_ended = true;
        if (got == -1) return;
        if (got > 0) {
          way.start = 0;
          way.end = static_cast<std::size_t>(got);
        }
      }
      if (writable && way.holding()) {
        const std::ptrdiff_t sent =
            net::send_now(way.to, std::span(way.buffer).subspan(way.start, way.end - way.start));
        if (sent == -1) return;
        if (sent > 0) way.start += static_cast<std::size_t>(sent);
      }
      if (way.from_ended && !way.holding() && !way.passed_on) {
        net::end_sending(way.to);
        way.passed_on = true;
      }
    }
  }
}

}  // namespace

struct Connection {
  std::thread thread;
  std::atomic<bool> done{false};
};

struct Relay::State {
  net::Socket listener;
  std::uint16_t port = 0;
  // The stop shuts `stop_writer`'s sending side: `stop_reader`, which every
  // thread of the relay waits on, then reads the end of its stream.
  net::Socket stop_reader;
  net::Socket stop_writer;
  std::thread acceptor;

  std::mutex mutex;
  std::vector<std::uint16_t> allowed;
  // Connections served, and those served that have ended: their threads
  // are joined when the next connection comes, or at the stop.
  std::list<std::unique_ptr<Connection>> connections;

  void accept_connections();
  void serve(net::Socket client);
  bool allows(const Destination& destination);
};

bool Relay::State::allows(const Destination& destination) {
  const std::lock_guard lock(mutex);
  return destination.host == backend_host &&
         std::find(allowed.begin(), allowed.end(), destination.port) != allowed.end();
}

void Relay::State::serve(net::Socket client) {
  net::make_non_blocking(client);
  const std::optional<Destination> destination = read_request(client, stop_reader);
  if (!destination) return;
  if (!allows(*destination)) {
    send_reply(client, Reply::not_allowed, stop_reader);
    return;
  }
  Result<net::Socket> backend = net::connect_to_loopback(destination->port);
  if (!backend.ok()) {
    send_reply(client, Reply::refused, stop_reader);
    return;
  }
  net::make_non_blocking(backend.value());
  send_reply(client, Reply::succeeded, stop_reader);
  carry(client, backend.value(), stop_reader);
}

void Relay::State::accept_connections() {
  while (true) {
    net::Watch watches[2] = {{&listener, true}, {&stop_reader, true}};
    if (!net::wait(watches, {}) || watches[1].readable) return;
    Result<net::Socket> accepted = net::accept_from(listener);
    if (!accepted.ok()) {
      // Out of descriptors, or memory, for a moment: the next try may work.
      std::this_thread::sleep_for(std::chrono::milliseconds{50});
      continue;
    }
    const std::lock_guard lock(mutex);
    connections.remove_if([](const std::unique_ptr<Connection>& connection) {
      if (!connection->done.load()) return false;
      connection->thread.join();
      return true;
    });
    // Beyond the limit, the connection is closed as it goes.
    if (connections.size() >= max_connections) continue;
    auto connection = std::make_unique<Connection>();
    std::atomic<bool>& done = connection->done;
    try {
      connection->thread =
          std::thread([this, &done, client = std::move(accepted.value())]() mutable {
            serve(std::move(client));
            done.store(true);
          });
    } catch (const std::system_error&) {
      continue;
    }
    connections.push_back(std::move(connection));
  }
}

Result<std::unique_ptr<Relay>> Relay::start() {
  if (Result<void> started = net::start(); !started.ok()) return started.error();
  auto state = std::make_unique<State>();
  Result<net::Socket> listener = net::listen_on_loopback();
  if (!listener.ok()) return listener.error();
  state->listener = std::move(listener.value());
  const Result<std::uint16_t> port = net::local_port(state->listener);
  if (!port.ok()) return port.error();
  state->port = port.value();
  Result<std::pair<net::Socket, net::Socket>> stop = net::connected_pair();
  if (!stop.ok()) return stop.error();
  state->stop_reader = std::move(stop.value().first);
  state->stop_writer = std::move(stop.value().second);
  net::make_non_blocking(state->listener);
  try {
    state->acceptor = std::thread(&State::accept_connections, state.get());
  } catch (const std::system_error& error) {
    return Error{std::string("no thread for the relay: ") + error.what()};
  }
  return std::unique_ptr<Relay>(new Relay(std::move(state)));
}

Relay::Relay(std::unique_ptr<State> state) : state_(std::move(state)) {}

Relay::~Relay() {
  net::end_sending(state_->stop_writer);
  state_->acceptor.join();
  // The acceptor has ended: nothing changes the list any more.
  for (const auto& connection : state_->connections) connection->thread.join();
}

std::uint16_t Relay::port() const { return state_->port; }

void Relay::allow(std::vector<std::uint16_t> ports) {
  const std::lock_guard lock(state_->mutex);
  state_->allowed = std::move(ports);
}

}  // namespace zirorez::relay
