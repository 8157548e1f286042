// The webview's own connections, held to this machine. Where the webview
// shows the program no WebSocket and no WebRTC connection, its browser is
// told to make every connection through a proxy, this relay: a SOCKS5
// server (RFC 1928, without authentication) on 127.0.0.1 that carries a
// connection on only to the loopback ports it has been given, the
// backend's, and refuses every other host and port ("connection not
// allowed by ruleset") without a connection or a name lookup being made.
// Anyone on the machine may connect to it; what it carries on to, they
// could reach without it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"

namespace zirorez::relay {

// How many connections are carried at once, at most; further ones are
// closed as they come. The browser keeps far fewer to one proxy.
inline constexpr std::size_t max_connections = 128;

class Relay {
 public:
  // Listens on 127.0.0.1 at a port the system chooses and serves from
  // threads of its own. Until `allow` names a port, every request is
  // refused.
  static Result<std::unique_ptr<Relay>> start();
  // Stops: the listening socket and the connections carried are closed and
  // every thread of the relay has ended when this returns.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Where the relay listens on 127.0.0.1.
  std::uint16_t port() const;

  // The loopback ports that requests are carried on to from now on, in
  // place of those given before (none: every request is refused).
  // Connections carried already stay open. Any thread.
  void allow(std::vector<std::uint16_t> ports);

  struct State;

 private:
  explicit Relay(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zirorez::relay
