// The tests' resets of the status display's state; linked into the tests
// only (zirorez_test_resets), never into the program.
#include "status/testing.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "status/state.h"

namespace zirorez::status::testing {

void forget_failure() {
  auto& kept = state::kept_failure();
  const std::lock_guard lock(kept.mutex);
  kept.text.reset();
}

std::optional<std::string> kept_failure() {
  auto& kept = state::kept_failure();
  const std::lock_guard lock(kept.mutex);
  return kept.text;
}

void forget_backend_origin() {
  // The old text stays allocated, since a reader may still hold a view of
  // it, and reachable, so that leak checkers see it as kept on purpose.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<const std::string>> forgotten;
  const std::string* old = state::recorded_origin().exchange(nullptr, std::memory_order_acq_rel);
  if (old == nullptr) return;
  const std::lock_guard lock(mutex);
  forgotten.emplace_back(old);
}

void forget_backend_ended() { state::backend_ended().store(false, std::memory_order_release); }

void forget_hand_over() { state::handed_over().store(false, std::memory_order_release); }

}  // namespace zirorez::status::testing
