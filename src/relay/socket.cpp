// What sockets share on every platform: their ownership.
#include "relay/socket.h"

namespace zirorez::relay::net {

// The old handle is closed before the new one overwrites it. Without the self check, a move onto
// itself would close the socket and leave no_handle behind.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

Handle Socket::release() {
  const Handle handle = handle_;
  handle_ = no_handle;
  return handle;
}

void Socket::close() {
  // release() sets no_handle before the close, so a second close() or the destructor finds nothing
  // to close.
  if (valid()) close_handle(release());
}

Result<std::pair<Socket, Socket>> connected_pair() {
  // Made through a listener of its own, which takes one connection and
  // goes: Windows has no socket pair.
  Result<Socket> listener = listen_on_loopback();
  if (!listener.ok()) return listener.error();
  const Result<std::uint16_t> port = local_port(listener.value());
  if (!port.ok()) return port.error();
  // Connecting before accepting works on one thread, as the system completes the connection in the
  // listener's backlog.
  Result<Socket> one = connect_to_loopback(port.value());
  if (!one.ok()) return one.error();
  Result<Socket> other = accept_from(listener.value());
  if (!other.ok()) return other.error();
  return std::pair{std::move(one.value()), std::move(other.value())};
}

std::ptrdiff_t receive(const Socket& socket, std::span<std::byte> into, const Socket* stop,
                       std::chrono::milliseconds timeout) {
  while (true) {
    const std::ptrdiff_t got = receive_now(socket, into);
    if (got != would_block) return got;
    Watch watches[2] = {{&socket, true}, {stop, true}};
    // Without `stop` the span covers one watch, and watches[1].readable stays false. Each round of
    // the loop waits the full timeout again.
    if (!wait(std::span(watches, stop != nullptr ? 2 : 1), timeout) || watches[1].readable) {
      return -1;
    }
  }
}

bool send_all(const Socket& socket, std::span<const std::byte> bytes, const Socket* stop) {
  while (!bytes.empty()) {
    const std::ptrdiff_t sent = send_now(socket, bytes);
    if (sent == would_block) {
      Watch watches[2] = {{&socket, false, true}, {stop, true}};
      if (!wait(std::span(watches, stop != nullptr ? 2 : 1), {}) || watches[1].readable) {
        return false;
      }
      continue;
    }
    if (sent < 0) return false;
    // A send may take only part: of 10 bytes with 4 sent, the last 6 go round again.
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace zirorez::relay::net
