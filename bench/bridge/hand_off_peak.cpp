// Peak memory of building the hand-off script once, in a fresh process:
//   bridge_hand_off_peak FILE...
// Prints the time taken, the script's size and the process's peak resident
// set before and after, and the ratio of that peak to the script's size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bridge/bridge.h"

namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  const std::vector<std::filesystem::path> paths(argv + 1, argv + argc);
  const long before = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  const auto script = zirorez::bridge::hand_off_script(paths);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const long after = peak_kib();
  if (!script) {
    std::fprintf(stderr, "nothing could be handed off\n");
    return 1;
  }
  const double script_mib = static_cast<double>(script->size()) / (1 << 20);
  const double peak_mib = static_cast<double>(after) / 1024;
  std::printf(
      "time %.3f s\nscript %.1f MiB\npeak before %.1f MiB\npeak after %.1f MiB\n"
      "peak / script %.3f\n(peak - before) / script %.3f\n",
      took.count(), script_mib, static_cast<double>(before) / 1024, peak_mib, peak_mib / script_mib,
      (peak_mib - static_cast<double>(before) / 1024) / script_mib);
  return 0;
}
