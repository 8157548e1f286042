// The relay as the webview's browser meets it: real loopback connections,
// a SOCKS5 client written here from RFC 1928, and listeners that stand for
// the backend and for another program's port.
#include "relay/relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/socket.h"

namespace zirorez::relay {
namespace {

using Bytes = std::vector<std::byte>;

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

Bytes text_bytes(std::string_view text) {
  Bytes out;
  for (const char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes port_bytes(std::uint16_t port) { return bytes({port >> 8, port & 0xFF}); }

// A CONNECT request for `host` by name.
Bytes connect_to_name(std::string_view host, std::uint16_t port, int command = 1) {
  Bytes request = bytes({5, command, 0, 3, static_cast<int>(host.size())});
  append(request, text_bytes(host));
  append(request, port_bytes(port));
  return request;
}

Bytes connect_to_ipv4(std::initializer_list<int> address, std::uint16_t port) {
  Bytes request = bytes({5, 1, 0, 1});
  append(request, bytes(address));
  append(request, port_bytes(port));
  return request;
}

net::Socket connect_or_fail(std::uint16_t port) {
  Result<net::Socket> socket = net::connect_to_loopback(port);
  EXPECT_TRUE(socket.ok()) << (socket.ok() ? "" : socket.error().text);
  return socket.ok() ? std::move(socket.value()) : net::Socket();
}

// Reads exactly `count` bytes, or what came before the end.
Bytes read_bytes(const net::Socket& socket, std::size_t count) {
  Bytes out(count);
  std::size_t have = 0;
  while (have < count) {
    const std::ptrdiff_t got = net::receive(socket, std::span(out).subspan(have));
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  out.resize(have);
  return out;
}

// Everything until the end of the stream.
Bytes read_to_end(const net::Socket& socket) {
  Bytes out;
  std::byte buffer[4096];
  while (true) {
    const std::ptrdiff_t got = net::receive(socket, buffer);
    if (got <= 0) return out;
    out.insert(out.end(), buffer, buffer + got);
  }
}

// A listening port whose connections are counted and kept.
class Listener {
 public:
  Listener() {
    // The relay starts the platform's sockets for itself; this comes first.
    EXPECT_TRUE(net::start().ok());
    Result<net::Socket> made = net::listen_on_loopback();
    EXPECT_TRUE(made.ok());
    socket_ = std::move(made.value());
    port_ = net::local_port(socket_).value();
    thread_ = std::thread([this] {
      while (true) {
        Result<net::Socket> accepted = net::accept_from(socket_);
        if (!accepted.ok() || stopping_.load()) return;
        const std::lock_guard lock(mutex_);
        accepted_.push_back(std::move(accepted.value()));
        ++count_;
      }
    });
  }
  ~Listener() {
    stopping_.store(true);
    (void)net::connect_to_loopback(port_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int count() const { return count_.load(); }
  // The next connection accepted, waited for.
  net::Socket take() {
    for (int i = 0; i < 500; ++i) {
      {
        const std::lock_guard lock(mutex_);
        if (!accepted_.empty()) {
          net::Socket first = std::move(accepted_.front());
          accepted_.erase(accepted_.begin());
          return first;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "nothing connected to the listener";
    return net::Socket();
  }

 private:
  net::Socket socket_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  std::mutex mutex_;
  std::vector<net::Socket> accepted_;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<Relay>> started = Relay::start();
    ASSERT_TRUE(started.ok()) << started.error().text;
    relay_ = std::move(started.value());
    relay_->allow({backend_.port()});
  }

  // Greets the relay as the browser does (no authentication offered) and
  // sends `request`; the relay's answer to the greeting is checked.
  net::Socket ask(const Bytes& request) {
    net::Socket client = connect_or_fail(relay_->port());
    EXPECT_TRUE(net::send_all(client, bytes({5, 1, 0})));
    EXPECT_EQ(read_bytes(client, 2), bytes({5, 0}));
    EXPECT_TRUE(net::send_all(client, request));
    return client;
  }

  // The reply code to `request`, or -1 when the relay closed instead.
  int reply_to(const net::Socket& client) {
    const Bytes reply = read_bytes(client, 10);
    if (reply.size() != 10) return -1;
    EXPECT_EQ(reply[0], std::byte{5});
    return std::to_integer<int>(reply[1]);
  }

  // A connection carried on to the backend: the client's end and the
  // backend's.
  std::pair<net::Socket, net::Socket> tunnel() {
    net::Socket client = ask(connect_to_name("127.0.0.1", backend_.port()));
    EXPECT_EQ(reply_to(client), 0);
    return {std::move(client), backend_.take()};
  }

  Listener backend_;
  Listener other_;
  std::unique_ptr<Relay> relay_;
};

TEST_F(RelayTest, CarriesOnOnlyToTheBackendsPortOnThisMachine) {
  struct Case {
    const char* what;
    Bytes request;
    int reply;  // RFC 1928's code; -1: closed without one
    bool reaches_backend;
  };
  const std::uint16_t backend = backend_.port();
  const std::uint16_t other = other_.port();
  Bytes ipv6_loopback = bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  append(ipv6_loopback, port_bytes(backend));
  Bytes unknown_type = bytes({5, 1, 0, 9, 127, 0, 0, 1});
  append(unknown_type, port_bytes(backend));
  const std::vector<Case> cases = {
      {"the backend, by the address's text", connect_to_name("127.0.0.1", backend), 0, true},
      {"the backend, by its four bytes", connect_to_ipv4({127, 0, 0, 1}, backend), 0, true},
      {"another port here", connect_to_name("127.0.0.1", other), 2, false},
      {"another port here, by bytes", connect_to_ipv4({127, 0, 0, 1}, other), 2, false},
      {"the backend's port by another name", connect_to_name("localhost", backend), 2, false},
      {"another loopback address", connect_to_name("127.0.0.2", backend), 2, false},
      {"IPv6 loopback", ipv6_loopback, 2, false},
      {"link-local", connect_to_ipv4({169, 254, 169, 254}, 80), 2, false},
      {"a name out there", connect_to_name("statements.example", 443), 2, false},
      {"an empty name", connect_to_name("", backend), 2, false},
      {"BIND", connect_to_name("127.0.0.1", backend, 2), 7, false},
      {"UDP ASSOCIATE", connect_to_name("127.0.0.1", backend, 3), 7, false},
      {"an unknown address type", unknown_type, 8, false},
      {"a request of another version", bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}), -1, false},
  };
  int expected_backend = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const net::Socket client = ask(c.request);
    EXPECT_EQ(reply_to(client), c.reply);
    if (c.reaches_backend) {
      ++expected_backend;
      (void)backend_.take();
    } else {
      // The relay says no more and closes.
      EXPECT_TRUE(read_to_end(client).empty());
    }
  }
  EXPECT_EQ(backend_.count(), expected_backend);
  EXPECT_EQ(other_.count(), 0);
}

TEST_F(RelayTest, AGreetingItCannotAnswerEndsTheConnection) {
  {
    // Only username and password offered: no acceptable method.
    const net::Socket client = connect_or_fail(relay_->port());
    ASSERT_TRUE(net::send_all(client, bytes({5, 1, 2})));
    EXPECT_EQ(read_to_end(client), bytes({5, 0xFF}));
  }
  {
    // SOCKS4.
    const net::Socket client = connect_or_fail(relay_->port());
    ASSERT_TRUE(net::send_all(client, bytes({4, 1, 0, 80, 127, 0, 0, 1, 0})));
    EXPECT_TRUE(read_to_end(client).empty());
  }
  EXPECT_EQ(backend_.count(), 0);
}

TEST_F(RelayTest, CarriesBytesBothWaysAndEachEndOfStream) {
  auto [client, backend] = tunnel();
  ASSERT_TRUE(net::send_all(client, text_bytes("GET / HTTP/1.1\r\n\r\n")));
  net::end_sending(client);
  EXPECT_EQ(read_to_end(backend), text_bytes("GET / HTTP/1.1\r\n\r\n"));
  // The other way still carries after the client's end.
  ASSERT_TRUE(net::send_all(backend, text_bytes("HTTP/1.1 200 OK\r\n\r\n")));
  net::end_sending(backend);
  EXPECT_EQ(read_to_end(client), text_bytes("HTTP/1.1 200 OK\r\n\r\n"));
}

TEST_F(RelayTest, BothSidesSendingAtOnceDoNotWaitForEachOther) {
  // Each side writes far more than the sockets buffer before it reads:
  // a relay that carried one direction at a time would stop.
  auto [client, backend] = tunnel();
  constexpr std::size_t size = 8 << 20;
  auto pattern = [](std::size_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>((i * 7 + seed) & 0xFF);
    return out;
  };
  const Bytes up = pattern(1);
  const Bytes down = pattern(2);
  std::thread client_writes([&] {
    EXPECT_TRUE(net::send_all(client, up));
    net::end_sending(client);
  });
  std::thread backend_writes([&] {
    EXPECT_TRUE(net::send_all(backend, down));
    net::end_sending(backend);
  });
  Bytes at_client;
  std::thread client_reads([&] { at_client = read_to_end(client); });
  const Bytes at_backend = read_to_end(backend);
  client_reads.join();
  client_writes.join();
  backend_writes.join();
  EXPECT_EQ(at_backend.size(), up.size());
  EXPECT_TRUE(at_backend == up);
  EXPECT_TRUE(at_client == down);
}

TEST_F(RelayTest, AllowedPortsChangeForNewRequestsOnly) {
  auto [client, backend] = tunnel();
  relay_->allow({other_.port()});
  {
    const net::Socket refused = ask(connect_to_name("127.0.0.1", backend_.port()));
    EXPECT_EQ(reply_to(refused), 2);
  }
  {
    const net::Socket now_allowed = ask(connect_to_name("127.0.0.1", other_.port()));
    EXPECT_EQ(reply_to(now_allowed), 0);
    (void)other_.take();
  }
  // The connection carried before the change still is.
  ASSERT_TRUE(net::send_all(client, text_bytes("ping")));
  EXPECT_EQ(read_bytes(backend, 4), text_bytes("ping"));
  relay_->allow({});
  const net::Socket none = ask(connect_to_name("127.0.0.1", other_.port()));
  EXPECT_EQ(reply_to(none), 2);
}

TEST_F(RelayTest, AnAllowedPortWhereNothingListensIsRefused) {
  std::uint16_t closed = 0;
  {
    Result<net::Socket> gone = net::listen_on_loopback();
    ASSERT_TRUE(gone.ok());
    closed = net::local_port(gone.value()).value();
  }
  relay_->allow({closed});
  const net::Socket client = ask(connect_to_name("127.0.0.1", closed));
  EXPECT_EQ(reply_to(client), 5);
}

TEST_F(RelayTest, ConnectionsBeyondTheLimitAreClosedAsTheyCome) {
  std::vector<net::Socket> idle;
  for (std::size_t i = 0; i < max_connections; ++i) idle.push_back(connect_or_fail(relay_->port()));
  // The relay takes connections in the order they came: by this one, it
  // holds the limit, all of them waiting for a greeting, and closes it.
  const net::Socket beyond = connect_or_fail(relay_->port());
  ASSERT_TRUE(net::send_all(beyond, bytes({5, 1, 0})));
  EXPECT_TRUE(read_to_end(beyond).empty());
  // Once they have gone, connections are served again.
  for (net::Socket& socket : idle) socket.close();
  bool served = false;
  for (int i = 0; i < 200 && !served; ++i) {
    const net::Socket client = connect_or_fail(relay_->port());
    (void)net::send_all(client, bytes({5, 1, 0}));
    served = read_bytes(client, 2) == bytes({5, 0});
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

TEST_F(RelayTest, StoppingEndsWhatItCarriesAndWhatWaits) {
  auto [client, backend] = tunnel();
  const net::Socket silent = connect_or_fail(relay_->port());
  relay_.reset();
  // Both ends of the tunnel, and the client that said nothing, see the end.
  EXPECT_TRUE(read_to_end(client).empty());
  EXPECT_TRUE(read_to_end(backend).empty());
  EXPECT_TRUE(read_to_end(silent).empty());
}

}  // namespace
}  // namespace zirorez::relay
