// An HTTP server on 127.0.0.1 for tests: the test gives it its routes, then
// starts it; it serves on a thread of its own until it is destroyed. Keep
// it the last member of a class whose routes use the class's other
// members, so that it stops before they go.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace zirorez::test_support {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  // Where the routes are given, before start().
  httplib::Server& routes() { return server_; }

  // Takes a free port and starts serving.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zirorez::test_support
