#include <condition_variable>
#include <mutex>

#include "bridge/readers.h"

namespace zirorez::bridge::readers {
namespace {

struct Readers {
  std::mutex mutex;
  std::condition_variable idle;
  unsigned at_work = 0;
};

Readers& readers() {
  static Readers state;
  return state;
}

}  // namespace

void busy() {
  const std::lock_guard lock(readers().mutex);
  ++readers().at_work;
}

void idle() {
  Readers& state = readers();
  {
    const std::lock_guard lock(state.mutex);
    --state.at_work;
  }
  state.idle.notify_all();
}

void wait_until_idle() {
  Readers& state = readers();
  std::unique_lock lock(state.mutex);
  state.idle.wait(lock, [&] { return state.at_work == 0; });
}

}  // namespace zirorez::bridge::readers
