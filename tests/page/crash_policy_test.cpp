#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "page/page.h"

namespace zirorez::page {
namespace {

using namespace std::chrono_literals;

struct CrashCase {
  const char* name;
  // When each crash comes, from the first.
  std::vector<std::chrono::milliseconds> crashes;
  std::vector<AfterCrash> answers;
};

TEST(CrashPolicy, ACrashSoonAfterAReloadGivesThePageUp) {
  constexpr AfterCrash reload = AfterCrash::reload;
  constexpr AfterCrash give_up = AfterCrash::give_up;
  const CrashCase table[] = {
      {"once", {0ms}, {reload}},
      {"again at once, while loading", {0ms, 200ms}, {reload, give_up}},
      {"again after the page had loaded", {0ms, 8s}, {reload, give_up}},
      {"again just inside the interval", {0ms, 59999ms}, {reload, give_up}},
      {"again at the interval", {0ms, 60s}, {reload, reload}},
      {"now and then, over long use", {0ms, 5min, 20min}, {reload, reload, reload}},
      {"a long while, then twice in a row", {0ms, 10min, 10min + 3s}, {reload, reload, give_up}},
  };
  for (const CrashCase& row : table) {
    SCOPED_TRACE(row.name);
    CrashPolicy policy;
    const auto start = CrashPolicy::Clock::time_point{} + 1h;
    std::vector<AfterCrash> answers;
    for (const auto at : row.crashes) answers.push_back(policy.after_crash(start + at));
    EXPECT_EQ(answers, row.answers);
  }
}

}  // namespace
}  // namespace zirorez::page
