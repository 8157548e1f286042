#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "bridge/bridge.h"

namespace zirorez::bridge {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(PendingFiles, TakenWholeInQueueOrderThenEmpty) {
  (void)take_pending_files();
  queue_pending_files({"b.csv", "a.pdf"});
  queue_pending_files({"b.csv"});
  EXPECT_EQ(take_pending_files(), (Paths{"b.csv", "a.pdf", "b.csv"}));
  EXPECT_EQ(take_pending_files(), Paths{});
}

TEST(PendingFiles, ConcurrentQueuesLoseNothing) {
  (void)take_pending_files();
  constexpr int threads = 4;
  constexpr int per_thread = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) {
        queue_pending_files({std::to_string(t) + "-" + std::to_string(i)});
      }
    });
  }
  Paths taken;
  for (int i = 0; i < 100; ++i) {
    auto part = take_pending_files();
    taken.insert(taken.end(), part.begin(), part.end());
  }
  for (auto& writer : writers) writer.join();
  auto rest = take_pending_files();
  taken.insert(taken.end(), rest.begin(), rest.end());
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(threads * per_thread));
  // Each writer's own files keep their order.
  for (int t = 0; t < threads; ++t) {
    int next = 0;
    for (const auto& path : taken) {
      const std::string name = path.string();
      if (name.starts_with(std::to_string(t) + "-")) {
        EXPECT_EQ(name, std::to_string(t) + "-" + std::to_string(next));
        ++next;
      }
    }
    EXPECT_EQ(next, per_thread);
  }
}

}  // namespace
}  // namespace zirorez::bridge
