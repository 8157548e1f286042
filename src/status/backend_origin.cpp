#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/status.h"
#include "status/testing.h"

namespace zirorez::status {
namespace {

// Written once by the supervisor thread, read on the event-loop thread by
// every navigation decision. The text is published whole through one
// pointer, so readers never wait and never see a part of it; once set it is
// never freed, so a view of it stays valid for the rest of the process.
std::atomic<const std::string*> recorded_origin{nullptr};

}  // namespace

std::optional<std::string_view> backend_origin() {
  const std::string* origin = recorded_origin.load(std::memory_order_acquire);
  if (origin == nullptr) return std::nullopt;
  return std::string_view(*origin);
}

bool record_backend_origin(std::string origin) {
  auto text = std::make_unique<const std::string>(std::move(origin));
  const std::string* expected = nullptr;
  if (!recorded_origin.compare_exchange_strong(expected, text.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
    return false;
  }
  text.release();  // owned by the cell for the rest of the process
  return true;
}

namespace testing {
void forget_backend_origin() {
  // The old text stays allocated, since a reader may still hold a view of
  // it, and reachable, so that leak checkers see it as kept on purpose.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<const std::string>> forgotten;
  const std::string* old = recorded_origin.exchange(nullptr, std::memory_order_acq_rel);
  if (old == nullptr) return;
  const std::lock_guard lock(mutex);
  forgotten.emplace_back(old);
}
}  // namespace testing

}  // namespace zirorez::status
