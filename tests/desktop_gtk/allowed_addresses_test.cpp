// What a page may reach, with a real WebKitGTK view: a backend page asks
// for every kind of request (an image, a stylesheet, a script, fetch,
// XMLHttpRequest, a WebSocket, an EventSource, a beacon, a frame, a font,
// media, a dedicated worker, a service worker's fetch, a prefetch and a
// preconnect) of another origin; a listener counts
// every connection that arrives there. Requests for a public host name go
// through a proxy that is the same listener, so a request that left the
// web process for the network would be counted there too, name lookups
// included (the proxy would be asked instead). Without a reach the same page
// reaches the listener, so its silence under the reach means something.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "gtk_fixture.h"
#include "loopback_server.h"

namespace zirorez::desktop {
namespace {

using ::testing::IsSupersetOf;

// The kinds whose end the page sees (loaded or refused). A beacon, a
// prefetch, a preconnect and a frame are asked for first and have none (a
// refused frame reports no load).
const std::set<std::string> settling_kinds = {
    "eventsource",   "fetch",      "font",      "image",  "media", "script",
    "serviceworker", "stylesheet", "websocket", "worker", "xhr"};

// A TCP listener on 127.0.0.1 that counts the connections it accepts and
// keeps the first line of what each one sends; it answers each with an
// empty 200 and closes it.
class CountingListener {
 public:
  CountingListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    EXPECT_EQ(::listen(socket_, 64), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingListener() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<std::string> first_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{socket_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept(socket_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      std::string received;
      char buffer[2048];
      pollfd readable{client, POLLIN, 0};
      // A TLS greeting has no line end and its client waits for an answer:
      // once something has come, a short pause ends the reading, so that
      // connections that come one after another are not held up in turn.
      while (received.find("\r\n") == std::string::npos &&
             ::poll(&readable, 1, received.empty() ? 2000 : 100) > 0) {
        const ssize_t count = ::read(client, buffer, sizeof buffer);
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
      }
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(received.substr(0, received.find("\r\n")));
      }
      constexpr std::string_view answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(client, answer.data(), answer.size());
      ::close(client);
    }
  }

  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// The page that asks for every kind of request of `to` (and of `sockets`
// for the WebSocket), then goes to /done with the kinds that have ended.
std::string kinds_page(const std::string& to, const std::string& sockets) {
  return R"js(<!doctype html><html><head><meta charset=utf-8>
<link rel=preconnect href=")js" +
         to + R"js(/">
<link rel=dns-prefetch href=")js" +
         to + R"js(/">
<link rel=prefetch href=")js" +
         to + R"js(/k-prefetch">
</head><body><script>
const to = ")js" +
         to + R"js(", sockets = ")js" + sockets + R"js(";
navigator.sendBeacon(to + "/k-beacon", "statement");
const frame = document.createElement("iframe");
frame.src = to + "/k-iframe";
document.body.appendChild(frame);
const ended = new Set();
function end(kind) {
  if (ended.has(kind)) return;
  ended.add(kind);
  if (ended.size === )js" +
         std::to_string(settling_kinds.size()) + R"js()
    location.href = "/done?" + [...ended].sort().join(",");
}
const image = new Image();
image.onload = image.onerror = () => end("image");
image.src = to + "/k-image";
const sheet = document.createElement("link");
sheet.rel = "stylesheet";
sheet.onload = sheet.onerror = () => end("stylesheet");
sheet.href = to + "/k-stylesheet";
document.head.appendChild(sheet);
const script = document.createElement("script");
script.onload = script.onerror = () => end("script");
script.src = to + "/k-script";
document.body.appendChild(script);
fetch(to + "/k-fetch").then(() => end("fetch"), () => end("fetch"));
const xhr = new XMLHttpRequest();
xhr.onloadend = () => end("xhr");
xhr.open("GET", to + "/k-xhr");
xhr.send();
try {
  const socket = new WebSocket(sockets + "/k-websocket");
  socket.onerror = socket.onclose = socket.onopen = () => end("websocket");
} catch (error) { end("websocket"); }
const source = new EventSource(to + "/k-eventsource");
source.onmessage = source.onerror = () => { source.close(); end("eventsource"); };
new FontFace("statement", "url(" + to + "/k-font)").load().then(() => end("font"), () => end("font"));
const media = document.createElement("audio");
media.onerror = media.onloadedmetadata = () => end("media");
media.src = to + "/k-media";
if (navigator.serviceWorker) {
  navigator.serviceWorker.register("/k-serviceworker?to=" + encodeURIComponent(to)).then((r) => {
    const worker = r.installing || r.waiting || r.active;
    if (!worker || worker.state !== "installing") { end("serviceworker"); return; }
    worker.onstatechange = () => { if (worker.state !== "installing") end("serviceworker"); };
  }, () => end("serviceworker"));
} else { end("serviceworker"); }
try {
  const worker = new Worker(to + "/k-worker");
  worker.onmessage = worker.onerror = () => end("worker");
} catch (error) { end("worker"); }
</script></body></html>)js";
}

// The backend: serves the page and counts what reaches it by kind.
class Backend {
 public:
  Backend() {
    server_.routes().Get("/kinds", [](const httplib::Request& request,
                                      httplib::Response& response) {
      response.set_content(kinds_page(request.get_param_value("to"), request.get_param_value("ws")),
                           "text/html");
    });
    server_.routes().Get(
        R"(/k-(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
          {
            std::lock_guard lock(mutex_);
            reached_.insert(request.matches[1]);
          }
          if (request.matches[1] == "eventsource") {
            response.set_content("data: statement\n\n", "text/event-stream");
          } else if (request.matches[1] == "serviceworker") {
            response.set_content(
                "const to = new URL(location).searchParams.get('to');"
                "addEventListener('install', (e) => e.waitUntil("
                "fetch(to + '/k-workerfetch', {mode: 'no-cors'}).catch(() => 0)));",
                "text/javascript");
          } else if (request.matches[1] == "worker") {
            response.set_content("postMessage('statement');", "text/javascript");
          } else {
            response.set_content("", "text/plain");
          }
        });
    server_.routes().Post(R"(/k-(\w+))",
                          [this](const httplib::Request& request, httplib::Response& response) {
                            std::lock_guard lock(mutex_);
                            reached_.insert(request.matches[1]);
                            response.set_content("", "text/plain");
                          });
    server_.routes().Get("/done", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<p>done</p>", "text/html");
    });
    server_.start();
  }
  std::string origin() const { return server_.origin(); }
  std::set<std::string> reached() const {
    std::lock_guard lock(mutex_);
    return reached_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> reached_;
  test_support::LoopbackServer server_;
};

// Percent-encodes `text` for a query.
std::string query_value(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Opens the start page, points the webview's proxy at `proxy` (loopback
// addresses go direct), loads the backend's page of kinds aimed at `to` and
// `sockets`, and returns the kinds whose end the page saw.
std::string run_kinds(const Backend& backend, std::optional<page::AllowedAddresses> reach,
                      int proxy, const std::string& to, const std::string& sockets) {
  std::string done;
  Session session;
  session.window.allowed_addresses = std::move(reach);
  const std::string page =
      backend.origin() + "/kinds?to=" + query_value(to) + "&ws=" + query_value(sockets);
  session.window.on_page_load = [&](Window& shown, const url::Url& loaded, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    if (loaded.scheme() == "zirorez") {
      WebKitWebView* view = the_view();
      const gchar* direct[] = {"127.0.0.1", nullptr};
      WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
          ("http://127.0.0.1:" + std::to_string(proxy)).c_str(), direct);
      webkit_website_data_manager_set_network_proxy_settings(
          webkit_web_view_get_website_data_manager(view), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
          settings);
      webkit_network_proxy_settings_free(settings);
      EXPECT_TRUE(shown.navigate(*url::parse(page)));
    } else if (loaded.pathname() == "/done") {
      done = loaded.search();
      session.quit();
    }
  };
  session.run();
  return done;
}

std::string all_settled() {
  std::string list = "?";
  for (const std::string& kind : settling_kinds) list += (list.size() > 1 ? "," : "") + kind;
  return list;
}

// What the backend's page may reach: its own origin and its sockets, the
// start page's scheme and content made in place.
page::AllowedAddresses backend_reach(const Backend& backend) {
  const std::string origin = backend.origin();
  return page::AllowedAddresses{
      {"zirorez", "data", "blob", "about"},
      {origin, "ws://" + origin.substr(std::string_view("http://").size())}};
}

struct ElsewhereCase {
  std::string name;
  std::string to;  // "{port}" is the listener's port
  std::string sockets;
  // The kinds that reach the listener without a reach, by their request
  // line (none for https, whose first line is the encrypted greeting).
  std::set<std::string> unrestricted;
};

void PrintTo(const ElsewhereCase& row, std::ostream* out) { *out << row.name; }

std::string with_port(std::string text, int port) {
  const auto at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

std::set<std::string> kinds_in(const std::vector<std::string>& lines) {
  std::set<std::string> kinds;
  for (const std::string& line : lines) {
    const auto at = line.find("/k-");
    if (at == std::string::npos) continue;
    const auto end = line.find_first_of(" ?", at);
    kinds.insert(line.substr(at + 3, end - at - 3));
  }
  return kinds;
}

class RequestsElsewhere : public testing::TestWithParam<ElsewhereCase> {};

TEST_P(RequestsElsewhere, ReachNothingUnderTheReachAndArriveWithoutIt) {
  const ElsewhereCase& row = GetParam();
  Backend backend;
  const std::string to = with_port(row.to, 0);
  {
    CountingListener listener;
    const std::string settled =
        run_kinds(backend, backend_reach(backend), listener.port(),
                  with_port(row.to, listener.port()), with_port(row.sockets, listener.port()));
    EXPECT_EQ(settled, all_settled());
    EXPECT_EQ(listener.connections(), 0) << testing::PrintToString(listener.first_lines());
  }
  {
    CountingListener listener;
    (void)run_kinds(backend, std::nullopt, listener.port(), with_port(row.to, listener.port()),
                    with_port(row.sockets, listener.port()));
    EXPECT_GT(listener.connections(), 0);
    EXPECT_THAT(kinds_in(listener.first_lines()), IsSupersetOf(row.unrestricted));
  }
}

// The kinds that are plain http requests: the service worker's fetch is one
// (the worker itself always comes from the backend).
const std::set<std::string> http_kinds = {"beacon",     "eventsource", "fetch", "font",
                                          "iframe",     "image",       "media", "script",
                                          "stylesheet", "workerfetch", "xhr"};

INSTANTIATE_TEST_SUITE_P(
    Rows, RequestsElsewhere,
    testing::Values(
        ElsewhereCase{"AnotherPort", "http://127.0.0.1:{port}", "ws://127.0.0.1:{port}",
                      [] {
                        auto kinds = http_kinds;
                        kinds.insert("websocket");
                        return kinds;
                      }()},
        ElsewhereCase{"Https", "https://127.0.0.1:{port}", "wss://127.0.0.1:{port}", {}},
        ElsewhereCase{"PublicName", "http://statements.example", "ws://statements.example",
                      http_kinds}),
    [](const auto& row) { return row.param.name; });

TEST(RequestsToTheBackend, EveryKindArrives) {
  Backend backend;
  CountingListener listener;
  const std::string origin = backend.origin();
  const std::string settled =
      run_kinds(backend, backend_reach(backend), listener.port(), origin,
                "ws://" + origin.substr(std::string_view("http://").size()));
  EXPECT_EQ(settled, all_settled());
  std::set<std::string> expected = http_kinds;
  expected.insert({"websocket", "worker", "serviceworker"});
  EXPECT_EQ(backend.reached(), expected);
  EXPECT_EQ(listener.connections(), 0);
}

}  // namespace
}  // namespace zirorez::desktop
