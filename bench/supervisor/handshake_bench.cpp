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
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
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

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// User and system time of this process so far.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

struct Timing {
  double wall;
  double cpu;  // of the reader alone
};

// The handshake reads the writer's output to its end.
Timing time_handshake(const std::string& bytes, const std::string& kind, const char* opening) {
  const bool ready = opening != nullptr;
  supervisor::testing::reset_process_state();
  auto app = fake::make_app();
  desktop::WindowOptions options;
  options.label = "main";
  (void)app->create_window(std::move(options));
  supervisor::main_window_made(app);
  process::Command command{writer_path(), {bytes, kind}};
  if (ready) command.arguments.emplace_back(opening);
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  auto child = process::spawn(command);
  if (!child.ok()) {
    std::fprintf(stderr, "cannot start the writer: %s\n", child.error().text.c_str());
    std::exit(1);
  }
  supervisor::run_handshake(app, std::move(child.value().stdout_pipe));
  const double cpu = cpu_seconds() - cpu_start;
  (void)child.value().process.wait();
  const double elapsed = seconds_since(start);
  const auto window = app->window("main");
  const bool as_expected = ready ? window->navigations().size() == 1 && window->scripts().empty()
                                 : window->navigations().empty() && window->scripts().size() == 1;
  if (!as_expected) {
    std::fprintf(stderr, "the handshake did not end as expected\n");
    std::exit(1);
  }
  return {elapsed, cpu};
}

// dd reads the same writer's output through a pipe of the shell's making.
// The shell's `times` reports dd's own user and system time.
Timing time_dd(const std::string& bytes, const std::string& kind, const char* opening) {
  std::string pipeline = "'";
  pipeline.append(writer_path().string()).append("' ").append(bytes).append(" ").append(kind);
  if (opening != nullptr) pipeline.append(" ").append(opening);
  pipeline += " | { dd bs=8192 of=/dev/null 2>/dev/null; times; }";
  const auto start = Clock::now();
  auto child = process::spawn({"/bin/sh", {"-c", pipeline}});
  if (!child.ok()) std::exit(1);
  child.value().stderr_pipe.close();
  std::string report;
  std::array<char, 256> buffer{};
  for (;;) {
    auto count = child.value().stdout_pipe.read(std::span<char>(buffer));
    if (!count.ok() || count.value() == 0) break;
    report.append(buffer.data(), count.value());
  }
  const auto code = child.value().process.wait();
  const double elapsed = seconds_since(start);
  // Second line: "XmY.YYYs XmZ.ZZZs", the children's user and system time.
  double cpu = 0;
  const auto second = report.find('\n');
  if (code != 0 || second == std::string::npos) {
    std::fprintf(stderr, "dd pipeline failed\n");
    std::exit(1);
  }
  std::istringstream line(report.substr(second + 1));
  for (int field = 0; field < 2; ++field) {
    double minutes = 0;
    double secs = 0;
    char m = 0;
    char sec = 0;
    line >> minutes >> m >> secs >> sec;
    cpu += minutes * 60 + secs;
  }
  return {elapsed, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bytes = argc > 1 ? argv[1] : std::to_string(1ULL << 30);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const double gib = std::strtod(bytes.c_str(), nullptr) / double(1ULL << 30);

  struct Variant {
    const char* kind;
    const char* start;  // "ready", "stop" (ready, then a line that is not UTF-8), or none
  };
  const std::vector<Variant> variants = {{"ascii", "ready"},
                                         {"ascii", nullptr},
                                         {"utf8", "ready"},
                                         {"one-line", nullptr},
                                         {"ascii", "stop"}};

  // Warm up, so that the resident size below is the steady one.
  (void)time_handshake(std::to_string(64 << 20), "utf8", "ready");
  const long rss_before = peak_rss_kib();
  std::printf("%-9s %-5s %5s %8s %8s %8s %11s %7s %7s %8s\n", "output", "start", "GiB", "shell s",
              "dd s", "GiB/s", "ratio best", "median", "cpu s", "dd cpu s");
  for (const auto& v : variants) {
    std::vector<Timing> shell;
    std::vector<Timing> dd;
    for (int r = 0; r < rounds; ++r) {
      dd.push_back(time_dd(bytes, v.kind, v.start));
      shell.push_back(time_handshake(bytes, v.kind, v.start));
    }
    // Best against best, and the median of the ratios of the runs made side
    // by side; the machine is shared, so single runs vary.
    std::vector<double> ratios;
    for (std::size_t r = 0; r < shell.size(); ++r) ratios.push_back(dd[r].wall / shell[r].wall);
    std::sort(ratios.begin(), ratios.end());
    const auto best = [](const std::vector<Timing>& runs, double Timing::*field) {
      double value = runs.front().*field;
      for (const auto& run : runs) value = std::min(value, run.*field);
      return value;
    };
    const double shell_best = best(shell, &Timing::wall);
    const double dd_best = best(dd, &Timing::wall);
    std::printf("%-9s %-5s %5.2f %8.3f %8.3f %8.3f %11.3f %7.3f %7.3f %8.3f\n", v.kind,
                v.start != nullptr ? v.start : "no", gib, shell_best, dd_best, gib / shell_best,
                dd_best / shell_best, ratios[ratios.size() / 2], best(shell, &Timing::cpu),
                best(dd, &Timing::cpu));
  }
  const long rss_after = peak_rss_kib();
  std::printf("peak RSS: %ld KiB after warm-up, %ld KiB after all runs (growth %ld KiB)\n",
              rss_before, rss_after, rss_after - rss_before);
  supervisor::testing::reset_process_state();
  return 0;
}
