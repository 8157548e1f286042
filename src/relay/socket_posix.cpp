// Loopback sockets on POSIX systems.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "relay/socket.h"

namespace zirorez::relay::net {
namespace {

int fd(const Socket& socket) { return static_cast<int>(socket.handle()); }

// Reads errno, so it has to run before any other call that could change it.
Error failed(const char* what) { return Error{std::string(what) + ": " + std::strerror(errno)}; }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

void close_handle(Handle handle) { ::close(static_cast<int>(handle)); }

Result<void> start() { return {}; }

Result<Socket> listen_on_loopback() {
  Socket socket(static_cast<Handle>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)));
  // A failed ::socket gives -1, which as a Handle has every bit set and so equals no_handle: the
  // Socket is not valid and its destructor closes nothing.
  if (fd(socket) < 0) return failed("socket");
  // Port 0 leaves the choice to the system; local_port reads back what was chosen.
  const sockaddr_in address = loopback(0);
  if (::bind(fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failed("bind");
  }
  if (::listen(fd(socket), SOMAXCONN) != 0) return failed("listen");
  return socket;
}

Result<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return failed("getsockname");
  }
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

Result<Socket> accept_from(const Socket& listener) {
  while (true) {
    const int accepted = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) return Socket(static_cast<Handle>(accepted));
    // A connection that was reset before it was taken is not an end.
    if (errno != EINTR && errno != ECONNABORTED) return failed("accept");
  }
}

Result<Socket> connect_to_loopback(std::uint16_t port) {
  Socket socket(static_cast<Handle>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)));
  if (fd(socket) < 0) return failed("socket");
  const sockaddr_in address = loopback(port);
  while (::connect(fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return failed("connect");
  }
  // Small writes go out at once instead of waiting to be gathered into larger segments.
  const int on = 1;
  (void)::setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

void make_non_blocking(const Socket& socket) {
  const int flags = ::fcntl(fd(socket), F_GETFL);
  // F_SETFL replaces the status flags as a whole, so those already set are read first and kept.
  if (flags >= 0) (void)::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK);
}

bool wait(std::span<Watch> watches, std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  // Runs in step with `polled`, since skipped watches shift the indexes: if watches[0] asks for
  // nothing, polled[0] belongs to watches[1], and asked[0] points there.
  std::vector<Watch*> asked;
  for (Watch& watch : watches) {
    watch.readable = watch.writable = false;
    if (!watch.read && !watch.write) continue;
    polled.push_back({fd(*watch.socket),
                      static_cast<short>((watch.read ? POLLIN : 0) | (watch.write ? POLLOUT : 0)),
                      0});
    asked.push_back(&watch);
  }
  // poll counts in milliseconds and takes a negative number as no limit, whereas 0 would return at
  // once: 10 s becomes 10000, and zero becomes -1.
  const int patience = timeout.count() > 0 ? static_cast<int>(timeout.count()) : -1;
  int ready = 0;
  do {
    ready = ::poll(polled.data(), polled.size(), patience);
  } while (ready < 0 && errno == EINTR);
  // 0 means the time passed and a negative result an error; either way the flags cleared above
  // stay false.
  if (ready <= 0) return false;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const short seen = polled[i].revents;
    // poll reports POLLHUP and POLLERR even when not asked for. Counting them as ready lets the
    // next recv or send find the end or the error, and the test of `read` keeps them from a caller
    // watching only for writing.
    asked[i]->readable = asked[i]->read && (seen & (POLLIN | POLLHUP | POLLERR)) != 0;
    asked[i]->writable = asked[i]->write && (seen & (POLLOUT | POLLHUP | POLLERR)) != 0;
  }
  return true;
}

std::ptrdiff_t receive_now(const Socket& socket, std::span<std::byte> into) {
  while (true) {
    const ssize_t got = ::recv(fd(socket), into.data(), into.size(), 0);
    // 0 is the end of the stream, but also what an empty `into` would give, so callers pass a span
    // with room.
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : -1;
  }
}

std::ptrdiff_t send_now(const Socket& socket, std::span<const std::byte> bytes) {
  while (true) {
    // A peer that has gone is an error to report, not a signal to die of.
    const ssize_t sent = ::send(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : -1;
  }
}

// Only the sending side is shut: the socket can still receive, and its handle stays open until its
// owner closes it.
void end_sending(const Socket& socket) { (void)::shutdown(fd(socket), SHUT_WR); }

}  // namespace zirorez::relay::net
