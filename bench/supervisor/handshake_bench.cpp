// The handshake reader's throughput and memory on a backend that logs a
// lot: the backend stand-in writes BYTES of log output to the pipe, and the
// time the handshake takes to read it to the end is set against the time
// `dd bs=8192 of=/dev/null` takes to read the same output from the same
// kind of pipe, in the same run. The peak resident size of this process is
// reported before and after, to show that the reader holds no log text.
//
//   zirorez_handshake_bench [BYTES] [ROUNDS]   (default 1 GiB, 3 rounds)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "process/process.h"
#include "supervisor/supervisor.h"
#include "supervisor/testing.h"

namespace {

using namespace zirorez;
using Clock = std::chrono::steady_clock;

std::filesystem::path writer_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zirorez_log_writer";
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The handshake reads the writer's output to its end.
double time_handshake(const std::string& bytes, const std::string& kind, bool ready) {
  supervisor::testing::reset_process_state();
  auto app = fake::make_app();
  desktop::WindowOptions options;
  options.label = "main";
  (void)app->create_window(std::move(options));
  process::Command command{writer_path(), {bytes, kind}};
  if (ready) command.arguments.emplace_back("ready");
  const auto start = Clock::now();
  auto child = process::spawn(command);
  if (!child.ok()) {
    std::fprintf(stderr, "cannot start the writer: %s\n", child.error().text.c_str());
    std::exit(1);
  }
  supervisor::run_handshake(app, std::move(child.value().stdout_pipe));
  (void)child.value().process.wait();
  const double elapsed = seconds_since(start);
  const auto window = app->window("main");
  const bool as_expected = ready ? window->navigations().size() == 1 && window->scripts().empty()
                                 : window->navigations().empty() && window->scripts().size() == 1;
  if (!as_expected) {
    std::fprintf(stderr, "the handshake did not end as expected\n");
    std::exit(1);
  }
  return elapsed;
}

// dd reads the same writer's output through a pipe of the shell's making.
double time_dd(const std::string& bytes, const std::string& kind, bool ready) {
  const std::string pipeline = "'" + writer_path().string() + "' " + bytes + " " + kind +
                               (ready ? " ready" : "") + " | dd bs=8192 of=/dev/null 2>/dev/null";
  const auto start = Clock::now();
  auto child = process::spawn({"/bin/sh", {"-c", pipeline}});
  if (!child.ok()) std::exit(1);
  child.value().stdout_pipe.close();
  child.value().stderr_pipe.close();
  const auto code = child.value().process.wait();
  const double elapsed = seconds_since(start);
  if (code != 0) {
    std::fprintf(stderr, "dd pipeline failed\n");
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bytes = argc > 1 ? argv[1] : std::to_string(1ULL << 30);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const double gib = std::strtod(bytes.c_str(), nullptr) / double(1ULL << 30);

  struct Variant {
    const char* kind;
    bool ready;
  };
  const std::vector<Variant> variants = {
      {"ascii", true}, {"ascii", false}, {"utf8", true}, {"one-line", false}};

  // Warm up, so that the resident size below is the steady one.
  (void)time_handshake(std::to_string(64 << 20), "utf8", true);
  const long rss_before = peak_rss_kib();
  std::printf("%-9s %-5s %10s %10s %10s %10s %7s\n", "output", "ready", "GiB", "shell s",
              "dd s", "shell GiB/s", "ratio");
  for (const auto& v : variants) {
    std::vector<double> shell_times;
    std::vector<double> dd_times;
    for (int r = 0; r < rounds; ++r) {
      dd_times.push_back(time_dd(bytes, v.kind, v.ready));
      shell_times.push_back(time_handshake(bytes, v.kind, v.ready));
    }
    const double shell_best = *std::min_element(shell_times.begin(), shell_times.end());
    const double dd_best = *std::min_element(dd_times.begin(), dd_times.end());
    std::printf("%-9s %-5s %10.2f %10.3f %10.3f %10.2f %7.3f\n", v.kind, v.ready ? "yes" : "no",
                gib, shell_best, dd_best, gib / shell_best, dd_best / shell_best);
  }
  const long rss_after = peak_rss_kib();
  std::printf("peak RSS: %ld KiB after warm-up, %ld KiB after all runs (growth %ld KiB)\n",
              rss_before, rss_after, rss_after - rss_before);
  supervisor::testing::reset_process_state();
  return 0;
}
