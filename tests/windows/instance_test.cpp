// One running instance per user session on Windows: the hand-over's
// message, and the channel between a running instance and later launches
// in this process (a mutex and a pipe work the same within one process).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/win32/instance.h"

namespace zirorez::desktop {
namespace {

using Paths = std::vector<std::filesystem::path>;
using namespace std::string_literals;

TEST(HandOverMessage, ReadsWhatIsWrittenAndRefusesWhatIsMalformed) {
  const Paths files{L"C:\\Statements\\März 2024.pdf", L"\\\\server\\share\\a.csv",
                    L"C:\\Statements\\März 2024.pdf"};
  EXPECT_EQ(read_hand_over_message(hand_over_message(files)), files);
  EXPECT_EQ(read_hand_over_message(L""), Paths{});
  const std::wstring too_long = L"C:\\" + std::wstring(32'765, L'a') + L'\0';
  std::wstring too_many;
  for (int i = 0; i < 4097; ++i) too_many += L"C:\\a"s + L'\0';
  struct Case {
    const char* name;
    std::wstring message;
  };
  const Case malformed[] = {
      {"relative", L"a.csv"s + L'\0'},
      {"rooted without a drive", L"\\a.csv"s + L'\0'},
      {"empty path", L"C:\\a"s + L'\0' + L'\0'},
      {"no closing zero", L"C:\\a"},
      {"path too long", too_long},
      {"too many paths", too_many},
  };
  for (const Case& row : malformed) {
    EXPECT_FALSE(read_hand_over_message(row.message).has_value()) << row.name;
  }
}

// The running instance's event loop, played by a thread of the test.
class Loop {
 public:
  Loop() : thread_([this] { run(); }) {}
  ~Loop() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool post(std::function<void()> task) {
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
    return true;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return ended_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> tasks_;
  bool ended_ = false;
  std::thread thread_;
};

// What a raw client of the pipe got: whether it could connect, and the
// answer, if any.
struct RawAnswer {
  bool connected = false;
  std::optional<std::wstring> answer;
};

// Sends raw bytes to the running instance's pipe, waiting for the pipe as
// long as another client holds it; then `word`, if any, once answered.
RawAnswer send_raw(const std::wstring& pipe, const std::string& bytes,
                   const std::wstring& word = {}) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    file = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE) WaitNamedPipeW(pipe.c_str(), 100);
  }
  if (file == INVALID_HANDLE_VALUE) return {};
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(file, &mode, nullptr, nullptr);
  DWORD put = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  wchar_t answer[4] = {};
  DWORD got = 0;
  const BOOL read = ReadFile(file, answer, sizeof answer, &got, nullptr);
  if (read && !word.empty()) {
    WriteFile(file, word.data(), static_cast<DWORD>(word.size() * sizeof(wchar_t)), &put, nullptr);
    // The instance has read the word when it cuts the pipe.
    wchar_t rest[4] = {};
    DWORD rest_got = 0;
    ReadFile(file, rest, sizeof rest, &rest_got, nullptr);
  }
  CloseHandle(file);
  if (!read) return {true, std::nullopt};
  return {true, std::wstring(answer, got / sizeof(wchar_t))};
}

// A launch of its own: the claim belongs to a thread, as it would to the
// main thread of a process of its own. The thread stays until the launch
// ends, and then drops the channel, which releases the claim there.
class Launch {
 public:
  Launch(const std::string& identifier, Paths files)
      : thread_([this, identifier, files = std::move(files)] {
          InstanceClaim claim = claim_instance(identifier, files);
          std::unique_lock lock(mutex_);
          claim_ = std::move(claim);
          claimed_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return ended_; });
          claim_.channel.reset();
        }) {}
  ~Launch() { end(); }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  // Whether the launch has decided within `patience`.
  bool claimed_within(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [this] { return claimed_; });
  }
  // Its decision, once made.
  const InstanceClaim& claim() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return claimed_; });
    return claim_;
  }
  // The launch ends, and with it its claim.
  void end() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  InstanceClaim claim_;
  bool claimed_ = false;
  bool ended_ = false;
  std::thread thread_;
};

// What an instance receives, played by a thread of the test.
struct Received {
  std::mutex mutex;
  std::vector<Paths> batches;
  Loop loop;

  void listen(InstanceChannel& channel) {
    channel.listen(
        [this](Paths files) {
          const std::lock_guard lock(mutex);
          batches.push_back(std::move(files));
          return HandOverAnswer::taken;
        },
        [this](std::function<void()> task) { return loop.post(std::move(task)); });
  }
  // The batches, once there are `count` (or after a while).
  std::vector<Paths> wait_for(std::size_t count) {
    for (int wait = 0; wait < 100; ++wait) {
      {
        const std::lock_guard lock(mutex);
        if (batches.size() >= count) break;
      }
      Sleep(50);
    }
    const std::lock_guard lock(mutex);
    return batches;
  }
};

TEST(InstanceChannel, HandsOverRefusesTheMalformedAndPassesOnWhenGone) {
  const std::string identifier = "com.zirorez.test." + std::to_string(GetCurrentProcessId());
  Launch running(identifier, {});
  ASSERT_FALSE(running.claim().handed_over);
  ASSERT_TRUE(running.claim().channel);
  Received first;
  first.listen(*running.claim().channel);

  const Paths files{L"C:\\Statements\\one.pdf", L"Z:\\two.csv"};
  Launch later(identifier, files);
  EXPECT_TRUE(later.claim().handed_over);
  EXPECT_FALSE(later.claim().channel);

  // Malformed and oversized messages get no answer and change nothing.
  const std::wstring pipe = instance_pipe_name(identifier);
  for (const std::string& bytes :
       {"odd"s, std::string("r\0e\0l\0\0\0", 8), std::string((1 << 20) + 2, 'a')}) {
    const RawAnswer raw = send_raw(pipe, bytes);
    EXPECT_TRUE(raw.connected) << bytes.size();
    EXPECT_EQ(raw.answer, std::nullopt) << bytes.size();
  }
  // A well-formed one is answered "taken", but taken only on the client's
  // word: a client that has given up (it closes the pipe) hands nothing.
  const auto bytes = [](const std::wstring& message) {
    return std::string(reinterpret_cast<const char*>(message.data()),
                       message.size() * sizeof(wchar_t));
  };
  const std::wstring message = L"." + hand_over_message({L"C:\\three.pdf"});
  const RawAnswer gave_up = send_raw(pipe, bytes(L"." + hand_over_message({L"C:\\gone.pdf"})));
  EXPECT_EQ(gave_up.answer, L"1");
  const RawAnswer raw = send_raw(pipe, bytes(message), L"C");
  EXPECT_TRUE(raw.connected);
  EXPECT_EQ(raw.answer, L"1");
  // Many files, in several pieces, are one batch.
  Paths many;
  for (int i = 0; i < 5000; ++i) many.emplace_back(L"C:\\Statements\\" + std::to_wstring(i));
  EXPECT_TRUE(Launch(identifier, many).claim().handed_over);
  // The launch ends once it has sent its word; the instance goes on.
  EXPECT_EQ(first.wait_for(3), (std::vector<Paths>{files, {L"C:\\three.pdf"}, many}));

  // Closing, the instance keeps its claim (while its webview's browser
  // processes end) with its pipe closed: launches meanwhile wait for it.
  // Once it has gone, one of them is the instance and the other hands its
  // files to it, as does a launch after them.
  running.claim().channel->close();
  const Paths second_files{L"C:\\five.pdf"};
  Launch meanwhile(identifier, {L"C:\\four.pdf"});
  Launch also_meanwhile(identifier, second_files);
  EXPECT_FALSE(meanwhile.claimed_within(std::chrono::milliseconds(500)));
  running.end();
  Launch* instance = meanwhile.claim().channel ? &meanwhile : &also_meanwhile;
  Launch* other = instance == &meanwhile ? &also_meanwhile : &meanwhile;
  ASSERT_TRUE(instance->claim().channel);
  EXPECT_FALSE(instance->claim().handed_over);
  EXPECT_TRUE(other->claim().handed_over);
  EXPECT_FALSE(other->claim().channel);
  Received next;
  next.listen(*instance->claim().channel);
  EXPECT_TRUE(Launch(identifier, files).claim().handed_over);
  const std::vector<Paths> batches = next.wait_for(2);
  const Paths others = other == &meanwhile ? Paths{L"C:\\four.pdf"} : second_files;
  EXPECT_EQ(batches, (std::vector<Paths>{others, files}));
  EXPECT_EQ(first.wait_for(3).size(), 3u);
  instance->end();
}

TEST(InstanceChannel, ALaunchWaitsForAClosingInstanceAWhileOnly) {
  // A closing instance that never lets go: the launch runs on its own
  // once its patience is over (a few seconds past the instance's own
  // bounds), with no claim.
  const std::string identifier = "com.zirorez.test.held." + std::to_string(GetCurrentProcessId());
  Launch running(identifier, {});
  ASSERT_TRUE(running.claim().channel);
  running.claim().channel->close();
  const auto start = std::chrono::steady_clock::now();
  Launch meanwhile(identifier, {L"C:\\one.pdf"});
  EXPECT_FALSE(meanwhile.claim().handed_over);
  EXPECT_FALSE(meanwhile.claim().channel);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zirorez::desktop
