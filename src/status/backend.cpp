#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "status/backend.h"
#include "status/state.h"

namespace zirorez::status {

std::atomic<const std::string*>& state::recorded_origin() {
  static std::atomic<const std::string*> origin{nullptr};
  return origin;
}

// The old text stays allocated, since a reader may still hold a view of
// it, and reachable, so that leak checkers see it as kept on purpose.
void state::forget_origin() {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<const std::string>> forgotten;
  const std::string* old = recorded_origin().exchange(nullptr, std::memory_order_acq_rel);
  if (old == nullptr) return;
  const std::lock_guard lock(mutex);
  forgotten.emplace_back(old);
}

std::atomic<std::uint64_t>& state::backend_run() {
  static std::atomic<std::uint64_t> run{1};
  return run;
}

std::uint64_t backend_run() { return state::backend_run().load(std::memory_order_acquire); }

std::optional<std::string_view> backend_origin() {
  const std::string* origin = state::recorded_origin().load(std::memory_order_acquire);
  if (origin == nullptr) return std::nullopt;
  return std::string_view(*origin);
}

bool record_backend_origin(std::string origin) {
  auto text = std::make_unique<const std::string>(std::move(origin));
  const std::string* expected = nullptr;
  if (!state::recorded_origin().compare_exchange_strong(
          expected, text.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return false;
  }
  text.release();  // owned by the cell for the rest of the process
  return true;
}

std::atomic<bool>& state::backend_ended() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool backend_ended() { return state::backend_ended().load(std::memory_order_acquire); }

void record_backend_ended() { state::backend_ended().store(true, std::memory_order_release); }

std::atomic<bool>& state::handed_over() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool handed_over() { return state::handed_over().load(std::memory_order_acquire); }

void record_hand_over() { state::handed_over().store(true, std::memory_order_release); }

std::atomic<bool>& state::page_given_up() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool page_given_up() { return state::page_given_up().load(std::memory_order_acquire); }

}  // namespace zirorez::status
