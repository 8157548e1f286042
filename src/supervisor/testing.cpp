// The tests' reset of the supervisor's state; linked into the tests only
// (zirorez_test_resets), never into the program.
#include "supervisor/testing.h"

#include <mutex>

#include "status/testing.h"
#include "supervisor/backend_slot.h"
#include "supervisor/supervisor.h"

namespace zirorez::supervisor::testing {

void reset_process_state() {
  stop_backend();
  status::testing::forget_backend_origin();
  status::testing::forget_backend_ended();
  status::testing::forget_hand_over();
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  slot.stopped = false;
  slot.launching = false;
  slot.window_made = false;
  slot.held_page.reset();
  slot.told = false;
}

std::optional<url::Url> held_backend_page() {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  return slot.held_page;
}

bool backend_end_told() {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  return slot.told;
}

}  // namespace zirorez::supervisor::testing
