// Making every evaluation of the hand-off of one 100 MiB file of random
// bytes, one at a time: read, encode and assemble, end to end, with the file
// in the page cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bridge/bridge.h"

namespace {

constexpr std::size_t file_size = 100 << 20;

const std::filesystem::path& launch_file() {
  static const std::filesystem::path file = [] {
    auto path = std::filesystem::temp_directory_path() / "zirorez-hand-off-bench.pdf";
    std::mt19937_64 generator(1213);
    std::string bytes(file_size, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const auto word = generator();
      for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }();
  return file;
}

void hand_off_pieces_100mib(benchmark::State& state) {
  const std::vector<std::filesystem::path> paths{launch_file()};
  std::size_t evaluations = 0;
  for (auto _ : state) {
    zirorez::bridge::HandOffPieces pieces(paths);
    evaluations = 0;
    while (auto script = pieces.next()) {
      benchmark::DoNotOptimize(script);
      ++evaluations;
    }
    if (evaluations == 0) state.SkipWithError("the file was not handed off");
  }
  state.counters["evaluations"] = static_cast<double>(evaluations);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_size));
}

BENCHMARK(hand_off_pieces_100mib)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
