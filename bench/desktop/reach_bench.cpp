// Loads a backend page with 500 same-origin images in the real webview,
// with the page held to its reach (the content filter) and without, and
// prints the median load time of each and their ratio. Each round loads
// the page under new addresses, so nothing comes from a cache.
//
//     xvfb-run -a zirorez_reach_bench [ROUNDS]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"

namespace zirorez::desktop {
namespace {

constexpr int images = 500;
// A 1×1 GIF.
constexpr unsigned char pixel[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                   0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x44, 0x00, 0x3b};

using Clock = std::chrono::steady_clock;

// Loads the page `rounds` times in one run of the application; returns the
// time of each load, from the navigation's request to its finished load.
std::vector<double> load_rounds(const std::string& origin,
                                std::optional<page::AllowedAddresses> reach, int rounds,
                                int& first_round) {
  std::vector<double> times;
  AppHandle app;
  Clock::time_point asked;
  Builder builder;
  builder.identifier = "com.zirorez.desktop.bench";
  builder.product_name = "zirorez";
  builder.assets = [](std::string_view) {
    return AssetResponse{"<!doctype html><p>start</p>", "text/html", {}};
  };
  WindowOptions options;
  options.label = "main";
  options.title = "zirorez";
  options.inner_size = {800, 600};
  options.content = AppPage{"index.html"};
  options.private_mode = true;
  options.allowed_addresses = std::move(reach);
  auto next = [&](Window& window) {
    asked = Clock::now();
    (void)window.navigate(*url::parse(origin + "/page/" + std::to_string(first_round++)));
  };
  options.on_page_load = [&](Window& window, const url::Url& page, LoadEvent event) {
    if (event != LoadEvent::finished) return;
    if (page.scheme() != "zirorez") {
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    if (static_cast<int>(times.size()) == rounds) {
      app->quit();
    } else {
      next(window);
    }
  };
  builder.setup = [&](const AppHandle& handle) -> Result<void> {
    app = handle;
    auto created = handle->create_window(options);
    if (!created) return created.error();
    return {};
  };
  auto runner = build(std::move(builder));
  if (!runner) {
    std::fprintf(stderr, "%s\n", runner.error().text.c_str());
    std::exit(1);
  }
  (void)runner.value()->run([](const AppHandle&, RunEvent) {});
  return times;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run(int rounds) {
  httplib::Server server;
  server.Get(R"(/page/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    std::string body = "<!doctype html><meta charset=utf-8><body>";
    for (int i = 0; i < images; ++i) {
      body += "<img src=\"/image/" + std::string(request.matches[1]) + "/" + std::to_string(i) +
              ".gif\" width=1 height=1>";
    }
    response.set_content(body, "text/html");
  });
  server.Get(R"(/image/.*)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(reinterpret_cast<const char*>(pixel), sizeof pixel, "image/gif");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const page::AllowedAddresses reach{{"zirorez", "data", "blob", "about"},
                                     {origin, "ws://127.0.0.1:" + std::to_string(port)}};

  std::vector<double> without;
  std::vector<double> with;
  int round = 0;
  // Alternated runs, so that a drift of the machine falls on both sides;
  // the first load of each run warms the web process and is left out.
  for (int pass = 0; pass < 2; ++pass) {
    for (const bool held : {false, true}) {
      std::vector<double> times =
          load_rounds(origin, held ? std::optional<page::AllowedAddresses>(reach) : std::nullopt,
                      rounds + 1, round);
      times.erase(times.begin());
      (held ? with : without).insert((held ? with : without).end(), times.begin(), times.end());
    }
  }
  server.stop();
  serving.join();
  const double plain = median(without);
  const double filtered = median(with);
  std::printf("page with %d same-origin images, %zu loads each\n", images, with.size());
  std::printf("without the reach: median %.1f ms\n", plain);
  std::printf("with the reach:    median %.1f ms\n", filtered);
  std::printf("ratio (with / without): %.3f\n", filtered / plain);
  return 0;
}

}  // namespace
}  // namespace zirorez::desktop

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  return zirorez::desktop::run(rounds > 0 ? rounds : 10);
}
