#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "status/backend.h"
#include "status/testing.h"

namespace zirorez::status {
namespace {

class BackendOrigin : public ::testing::Test {
 protected:
  void SetUp() override { testing::forget_backend_origin(); }
  void TearDown() override { testing::forget_backend_origin(); }
};

TEST_F(BackendOrigin, AbsentUntilRecordedThenFirstTextStays) {
  EXPECT_FALSE(backend_origin().has_value());
  EXPECT_TRUE(record_backend_origin("http://127.0.0.1:8765"));
  EXPECT_EQ(backend_origin(), "http://127.0.0.1:8765");
  EXPECT_FALSE(record_backend_origin("http://127.0.0.1:9000"));
  EXPECT_EQ(backend_origin(), "http://127.0.0.1:8765");
}

TEST_F(BackendOrigin, ViewStaysValidAfterLaterRecordAttempts) {
  ASSERT_TRUE(record_backend_origin("http://127.0.0.1"));
  const auto view = backend_origin();
  for (int i = 0; i < 100; ++i)
    (void)record_backend_origin("http://127.0.0.1:" + std::to_string(i));
  EXPECT_EQ(view, "http://127.0.0.1");
}

// Several writers race; readers on other threads see either nothing or the
// one winning text whole, and once they see it they keep seeing it.
TEST_F(BackendOrigin, RacingWritersOneWinnerReadersSeeWholeText) {
  constexpr int writers = 4;
  std::atomic<bool> go{false};
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  std::vector<std::string> candidates;
  for (int w = 0; w < writers; ++w) {
    candidates.push_back("http://127.0.0.1:" + std::to_string(10000 + w) + std::string(200, 'x'));
  }
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      while (!go.load()) std::this_thread::yield();
      if (record_backend_origin(candidates[static_cast<std::size_t>(w)])) ++wins;
    });
  }
  std::atomic<int> torn{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      bool seen = false;
      for (int i = 0; i < 200000; ++i) {
        const auto origin = backend_origin();
        if (!origin) {
          if (seen) ++lost;
          continue;
        }
        seen = true;
        bool whole = false;
        for (const auto& c : candidates) whole = whole || *origin == c;
        if (!whole) ++torn;
      }
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  ASSERT_TRUE(backend_origin().has_value());
}

}  // namespace
}  // namespace zirorez::status
