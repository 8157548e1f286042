// The few loopback TCP calls the relay makes, one implementation per
// platform. A thread that must be woken from another waits on its sockets
// and on a socket of its own that the other makes readable: no platform
// wakes a thread blocked on a socket alike when another thread shuts the
// socket down.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/result.h"

namespace zirorez::relay::net {

// A socket handle: a file descriptor, or a Windows SOCKET.
using Handle = std::uintptr_t;
inline constexpr Handle no_handle = ~Handle{0};

// Owns one socket; closes it when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(Handle handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const { return handle_ != no_handle; }
  Handle handle() const { return handle_; }
  Handle release();
  void close();

 private:
  Handle handle_ = no_handle;
};

// Closes a handle that no Socket owns (each platform's own call).
void close_handle(Handle handle);

// Makes the platform's sockets usable in this process (Windows asks for
// it once); safe to call again.
Result<void> start();

// A socket listening on 127.0.0.1 at a port the system chooses.
Result<Socket> listen_on_loopback();
// The port that `socket` is bound to.
Result<std::uint16_t> local_port(const Socket& socket);
// The next connection made to `listener`.
Result<Socket> accept_from(const Socket& listener);
// A connection to 127.0.0.1:`port`; refused when nothing listens there.
Result<Socket> connect_to_loopback(std::uint16_t port);

// Two ends of one loopback connection: what one end sends or ends, the
// other reads.
Result<std::pair<Socket, Socket>> connected_pair();
// Makes `socket`'s calls return at once where they would wait.
void make_non_blocking(const Socket& socket);

// A socket to wait for, and what for; `wait` says what it is ready for.
struct Watch {
  const Socket* socket = nullptr;
  bool read = false;
  bool write = false;
  bool readable = false;  // or its stream has ended, or it has failed
  bool writable = false;  // or it has failed
};
// Waits until one of `watches` is ready for what it is watched for, or
// `timeout` has passed (zero: without end); a socket watched for nothing
// is left out, so that a socket that has gone, which the system reports
// ready whatever it is watched for, wakes nobody who has done with it.
// False when the time passed or no wait could be made.
bool wait(std::span<Watch> watches, std::chrono::milliseconds timeout);

// What a call on a non-blocking socket answers when it would wait.
inline constexpr std::ptrdiff_t would_block = -2;
// At once: the count of bytes read into `into` or sent from `bytes`, 0 at
// the end of the peer's stream (reading), `would_block`, or -1 on an error.
std::ptrdiff_t receive_now(const Socket& socket, std::span<std::byte> into);
std::ptrdiff_t send_now(const Socket& socket, std::span<const std::byte> bytes);

// Up to `into.size()` bytes, waited for: the count read, 0 at the end of
// the peer's stream, or -1 on an error, when `stop` (where given) became
// readable or when `timeout` (zero: without end) passed before a byte came.
std::ptrdiff_t receive(const Socket& socket, std::span<std::byte> into,
                       const Socket* stop = nullptr, std::chrono::milliseconds timeout = {});
// Whether all of `bytes` were sent before an error or `stop`.
bool send_all(const Socket& socket, std::span<const std::byte> bytes, const Socket* stop = nullptr);

// Ends `socket`'s sending side: the peer reads the end of the stream.
void end_sending(const Socket& socket);

}  // namespace zirorez::relay::net
