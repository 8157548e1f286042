// Base64 throughput on 100 MiB of random bytes, beside coreutils'
// `base64 -w0` on the same bytes (a file in the page cache, output thrown
// away), in one run. Bytes per second count the input. Each is timed by the
// wall clock and by its CPU time; on a shared machine the CPU figures are
// the ones to compare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.h"

namespace {

constexpr std::size_t input_size = 100 << 20;

const std::string& random_input() {
  static const std::string bytes = [] {
    std::mt19937_64 generator(20261213);
    std::string out(input_size, '\0');
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      const auto word = generator();
      for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
    }
    return out;
  }();
  return bytes;
}

const std::filesystem::path& input_file() {
  static const std::filesystem::path file = [] {
    auto path = std::filesystem::temp_directory_path() / "zirorez-base64-bench.bin";
    std::ofstream(path, std::ios::binary)
        .write(random_input().data(), static_cast<std::streamsize>(input_size));
    return path;
  }();
  return file;
}

void ours(benchmark::State& state) {
  const std::string& bytes = random_input();
  // Once before timing, so that the output's pages are in place.
  std::string text;
  zirorez::bridge::append_base64(text, bytes);
  for (auto _ : state) {
    text.clear();
    zirorez::bridge::append_base64(text, bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input_size));
}

// Runs `base64 -w0` on the input file with its output going to /dev/null
// and returns the child's user and system CPU seconds.
std::pair<double, double> run_coreutils() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file().c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char program[] = "base64";
  char wrap[] = "-w0";
  char* argv[] = {program, wrap, nullptr};
  pid_t child = 0;
  const int failed = posix_spawnp(&child, "base64", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return {-1, -1};
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Checks once that coreutils writes the same text as ours, so that the
// figures compare like with like.
bool same_text_as_coreutils() {
  const std::string check = "base64 -w0 < '" + input_file().string() + "'";
  std::FILE* pipe = popen(check.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string theirs;
  std::vector<char> buffer(1 << 16);
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    theirs.append(buffer.data(), got);
  }
  pclose(pipe);
  std::string mine;
  zirorez::bridge::append_base64(mine, random_input());
  return theirs == mine;
}

// Wall-clock time of the whole child process: start, read, encode, write.
void coreutils_real(benchmark::State& state) {
  if (!same_text_as_coreutils()) state.SkipWithError("coreutils and ours differ");
  for (auto _ : state) {
    if (run_coreutils().first < 0) state.SkipWithError("base64 failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input_size));
}

// The child's CPU time (user + system), comparable with the CPU column of
// `ours` on a machine that other work keeps busy.
void coreutils_cpu(benchmark::State& state) {
  double user = 0;
  double system = 0;
  for (auto _ : state) {
    const auto [u, s] = run_coreutils();
    if (u < 0) state.SkipWithError("base64 failed");
    state.SetIterationTime(u + s);
    user += u;
    system += s;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["user_ms"] = user / n * 1e3;
  state.counters["sys_ms"] = system / n * 1e3;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input_size));
}

// Ours, timed by this thread's CPU clock.
void ours_cpu(benchmark::State& state) {
  const std::string& bytes = random_input();
  std::string text;
  zirorez::bridge::append_base64(text, bytes);
  for (auto _ : state) {
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    text.clear();
    zirorez::bridge::append_base64(text, bytes);
    benchmark::DoNotOptimize(text.data());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    state.SetIterationTime(double(end.tv_sec - start.tv_sec) +
                           double(end.tv_nsec - start.tv_nsec) * 1e-9);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input_size));
}

BENCHMARK(ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(coreutils_real)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ours_cpu)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(coreutils_cpu)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
