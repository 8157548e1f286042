// Files that later launches of the program hand to this, the running
// instance, and those that the user drops on its window or opens from its
// menu.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/collected.h"
#include "status/backend.h"
#include "status/status.h"

namespace zirorez::bridge {
namespace {

std::atomic<bool>& backend_page_shown() {
  static std::atomic<bool> shown{false};
  return shown;
}

std::atomic<bool>& closing() {
  static std::atomic<bool> flag{false};
  return flag;
}

// The burst being collected, and the number of the flush that may hand it
// on: an arrival schedules a new flush and makes the earlier ones void.
struct Collecting {
  Burst burst;
  unsigned flush = 0;
};

Collecting& collecting() {
  static Collecting state;
  return state;
}

// The burst's size, for other threads: set on the event-loop thread at
// each change.
std::atomic<std::size_t>& collected_files() {
  static std::atomic<std::size_t> files{0};
  return files;
}
std::atomic<std::size_t>& collected_bytes() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}

void publish_size() {
  const desktop::HandOverSize size = collecting().burst.size();
  collected_files().store(size.files);
  collected_bytes().store(size.bytes);
}

std::vector<std::filesystem::path> take_collected() {
  std::vector<std::filesystem::path> files = collecting().burst.take();
  publish_size();
  return files;
}

void flush_burst(const desktop::AppHandle& app) {
  std::vector<std::filesystem::path> files = take_collected();
  switch (burst_action_at(backend_stage())) {
    case BurstAction::queue:
      queue_pending_files(std::move(files));
      return;
    case BurstAction::hand_off:
      hand_off_files(app->get_window(status::main_label), std::move(files));
      return;
    case BurstAction::drop:
      return;
  }
}

// Hands the burst on once it is due, unless another arrival has moved
// its time meanwhile.
void schedule_flush(const desktop::AppHandle& app) {
  Collecting& state = collecting();
  const auto due = state.burst.due();
  if (!due) return;
  const unsigned flush = ++state.flush;
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(*due - Burst::Clock::now(), Burst::Clock::duration::zero()));
  std::weak_ptr<desktop::App> weak = app;
  app->run_after(delay, [weak, flush] {
    const desktop::AppHandle held = weak.lock();
    if (!held || collecting().flush != flush) return;
    flush_burst(held);
  });
}

}  // namespace

void queue_collected_files() {
  Collecting& state = collecting();
  // The flush scheduled for them finds nothing to do.
  ++state.flush;
  queue_pending_files(take_collected());
}

bool mark_backend_page_shown() { return !backend_page_shown().exchange(true); }

bool backend_page_was_shown() { return backend_page_shown().load(); }

void forget_backend_page_shown() { backend_page_shown().store(false); }

void record_closing() { closing().store(true); }

BackendStage backend_stage() {
  if (closing().load()) return BackendStage::closing;
  if (status::backend_ended()) return BackendStage::ended;
  if ((!status::backend_origin() && status::start_failed()) || status::page_given_up()) {
    return BackendStage::failed;
  }
  if (backend_page_shown().load()) return BackendStage::shown;
  return BackendStage::starting;
}

desktop::HandOverAnswer answer_at(BackendStage stage) {
  return stage == BackendStage::closing ? desktop::HandOverAnswer::refused
                                        : desktop::HandOverAnswer::taken;
}

bool starts_backend_again(BackendStage stage) {
  return stage == BackendStage::failed || stage == BackendStage::ended;
}

BurstAction burst_action_at(BackendStage stage) {
  switch (stage) {
    case BackendStage::starting:
      return BurstAction::queue;
    case BackendStage::shown:
      return BurstAction::hand_off;
    case BackendStage::failed:
    case BackendStage::ended:
    case BackendStage::closing:
      break;
  }
  return BurstAction::drop;
}

bool takes_files_at(BackendStage stage) { return burst_action_at(stage) != BurstAction::drop; }

bool takes_files() { return takes_files_at(backend_stage()); }

void Burst::add(std::vector<std::filesystem::path> files, Clock::time_point now) {
  if (!first_) first_ = now;
  last_ = now;
  size_ += desktop::size_of(files);
  files_.insert(files_.end(), std::make_move_iterator(files.begin()),
                std::make_move_iterator(files.end()));
}

std::optional<Burst::Clock::time_point> Burst::due() const {
  if (!first_) return std::nullopt;
  return std::min(last_ + quiet, *first_ + longest);
}

std::vector<std::filesystem::path> Burst::take() {
  first_.reset();
  size_ = {};
  return std::exchange(files_, {});
}

desktop::HandOverAnswer receive_files(const desktop::AppHandle& app,
                                      std::vector<std::filesystem::path> files) {
  const desktop::HandOverAnswer answer = answer_at(backend_stage());
  if (answer == desktop::HandOverAnswer::refused) return answer;
  // A launch without files only brings the window to the front.
  if (files.empty()) return answer;
  collecting().burst.add(std::move(files), Burst::Clock::now());
  publish_size();
  schedule_flush(app);
  return answer;
}

desktop::HandOverSize collected_size() {
  return {collected_files().load(), collected_bytes().load()};
}

}  // namespace zirorez::bridge
