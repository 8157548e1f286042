// Peak memory of making every evaluation of one hand-off, one at a time as
// the program sends them, in a fresh process:
//   bridge_hand_off_peak FILE...
// Prints the time taken, how many evaluations there were and the largest,
// their total size, and the process's peak resident set before and after.
#include <sys/resource.h>

#include <algorithm>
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
  zirorez::bridge::HandOffPieces pieces(paths);
  std::size_t count = 0;
  std::size_t largest = 0;
  std::size_t total = 0;
  while (auto script = pieces.next()) {
    ++count;
    largest = std::max(largest, script->size());
    total += script->size();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const long after = peak_kib();
  if (count == 0) {
    std::fprintf(stderr, "nothing could be handed off\n");
    return 1;
  }
  std::printf(
      "time %.3f s\nevaluations %zu, largest %zu characters, together %.1f MiB\n"
      "peak before %.1f MiB\npeak after %.1f MiB\n",
      took.count(), count, largest, static_cast<double>(total) / (1 << 20),
      static_cast<double>(before) / 1024, static_cast<double>(after) / 1024);
  return 0;
}
