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
  kept.stopped = false;
}

std::optional<std::string> kept_failure() {
  auto& kept = state::kept_failure();
  const std::lock_guard lock(kept.mutex);
  return kept.text;
}

void forget_backend_origin() { state::forget_origin(); }

void forget_backend_ended() { state::backend_ended().store(false, std::memory_order_release); }

void forget_hand_over() { state::handed_over().store(false, std::memory_order_release); }

void forget_page_given_up() { state::page_given_up().store(false, std::memory_order_release); }

}  // namespace zirorez::status::testing
