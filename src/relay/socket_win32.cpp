// Loopback sockets on Windows (Winsock).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "base/system_error_win32.h"
#include "relay/socket.h"

namespace zirorez::relay::net {
namespace {

SOCKET sock(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

Error failed(const char* what) {
  return Error{std::string(what) + ": " +
               system_error::text(static_cast<unsigned long>(WSAGetLastError()))};
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket that no child process inherits.
Result<Socket> new_socket() {
  const SOCKET made =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (made == INVALID_SOCKET) return failed("WSASocketW");
  return Socket(static_cast<Handle>(made));
}

}  // namespace

void close_handle(Handle handle) { ::closesocket(static_cast<SOCKET>(handle)); }

Result<void> start() {
  // Winsock counts its starts; the one start lasts as long as the process.
  static std::once_flag once;
  static int started = -1;
  std::call_once(once, [] {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (started != 0) {
    return Error{"WSAStartup: " + system_error::text(static_cast<unsigned long>(started))};
  }
  return {};
}

Result<Socket> listen_on_loopback() {
  Result<Socket> socket = new_socket();
  if (!socket.ok()) return socket;
  // No other program may take over the port while this one listens.
  const BOOL on = TRUE;
  (void)::setsockopt(sock(socket.value()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on);
  const sockaddr_in address = loopback(0);
  if (::bind(sock(socket.value()), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return failed("bind");
  }
  if (::listen(sock(socket.value()), SOMAXCONN) != 0) return failed("listen");
  return socket;
}

Result<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_in address{};
  int size = sizeof address;
  if (::getsockname(sock(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return failed("getsockname");
  }
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

Result<Socket> accept_from(const Socket& listener) {
  while (true) {
    const SOCKET accepted = ::accept(sock(listener), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
      // Sockets are inheritable by default; no child is given this one.
      (void)SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
      return Socket(static_cast<Handle>(accepted));
    }
    // A connection that was reset before it was taken is not an end.
    if (WSAGetLastError() != WSAECONNRESET) return failed("accept");
  }
}

Result<Socket> connect_to_loopback(std::uint16_t port) {
  Result<Socket> socket = new_socket();
  if (!socket.ok()) return socket;
  const sockaddr_in address = loopback(port);
  if (::connect(sock(socket.value()), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != 0) {
    return failed("connect");
  }
  const BOOL on = TRUE;
  (void)::setsockopt(sock(socket.value()), IPPROTO_TCP, TCP_NODELAY,
                     reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

void make_non_blocking(const Socket& socket) {
  u_long on = 1;
  // FIONBIO is an unsigned code that the call takes as a long.
  (void)::ioctlsocket(sock(socket), static_cast<long>(static_cast<unsigned long>(FIONBIO)), &on);
}

bool wait(std::span<Watch> watches, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> polled;
  std::vector<Watch*> asked;
  for (Watch& watch : watches) {
    watch.readable = watch.writable = false;
    if (!watch.read && !watch.write) continue;
    polled.push_back(
        {sock(*watch.socket),
         static_cast<SHORT>((watch.read ? POLLRDNORM : 0) | (watch.write ? POLLWRNORM : 0)), 0});
    asked.push_back(&watch);
  }
  const INT patience = timeout.count() > 0 ? static_cast<INT>(timeout.count()) : -1;
  const int ready = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), patience);
  if (ready == 0 || ready == SOCKET_ERROR) return false;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const SHORT seen = polled[i].revents;
    asked[i]->readable = asked[i]->read && (seen & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    asked[i]->writable = asked[i]->write && (seen & (POLLWRNORM | POLLHUP | POLLERR)) != 0;
  }
  return true;
}

std::ptrdiff_t receive_now(const Socket& socket, std::span<std::byte> into) {
  const int size = into.size() > INT_MAX ? INT_MAX : static_cast<int>(into.size());
  const int got = ::recv(sock(socket), reinterpret_cast<char*>(into.data()), size, 0);
  if (got != SOCKET_ERROR) return got;
  return WSAGetLastError() == WSAEWOULDBLOCK ? would_block : -1;
}

std::ptrdiff_t send_now(const Socket& socket, std::span<const std::byte> bytes) {
  const int size = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
  const int sent = ::send(sock(socket), reinterpret_cast<const char*>(bytes.data()), size, 0);
  if (sent != SOCKET_ERROR) return sent;
  return WSAGetLastError() == WSAEWOULDBLOCK ? would_block : -1;
}

void end_sending(const Socket& socket) { (void)::shutdown(sock(socket), SD_SEND); }

}  // namespace zirorez::relay::net
