// One running instance per user and login session on Windows: see
// instance.h.
#include "desktop/win32/instance.h"

#include "base/wide_win32.h"

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zirorez::desktop {
namespace {

// A later launch waits this long, all told, for the running instance to
// take its message and answer; then it runs on its own. The running
// instance answers from its event loop, which a webview being made can
// hold up for seconds on a busy machine.
constexpr std::chrono::milliseconds hand_over_patience{10'000};
// A later launch that finds the running instance closing (its pipe gone,
// or cut before the last answer) waits this long for its claim to be given
// up, to run as the instance in its place. The closing instance keeps it
// for its backend's stop (a 3 s grace and a short bound past it) and then
// for its webview's browser processes (5 s at most), about 9 s from its
// pipe's close: 3 s more for a busy machine.
constexpr DWORD closing_patience_ms = 12'000;
// While it waits, it looks this often for the pipe of a launch that
// claimed the instance first (or of an instance still opening its pipe).
constexpr DWORD claim_poll_ms = 50;
// The running instance gives a connected later launch this long to send
// its message and to read the answer: a client that sends nothing does
// not hold the pipe for long.
constexpr DWORD client_patience_ms = 2'000;
// Limits of one message: more files or longer paths than a launch's
// command line can name are taken for a malformed message.
constexpr std::size_t max_files = max_piece.files;
constexpr std::size_t max_path_units = 32'767;
// A piece: its first unit, its paths' bytes and a zero unit after each.
constexpr DWORD max_message_bytes =
    static_cast<DWORD>(max_piece.bytes + (max_piece.files + 1) * sizeof(wchar_t));
// The marks of the messages on a connection.
constexpr wchar_t more_mark = L'+';
constexpr wchar_t last_mark = L'.';
constexpr wchar_t commit_mark = L'C';

// Closes a handle when it goes out of scope.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
  bool valid() const { return value != nullptr && value != INVALID_HANDLE_VALUE; }
};

// The SID of the user that `process` runs as, in its string form; empty
// when it cannot be read.
std::wstring user_sid_of(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.value, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.value, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// This process's integrity level as a SID string ("S-1-16-8192"); empty
// when it cannot be read.
std::wstring integrity_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.value, TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.value, TokenIntegrityLevel, buffer.data(), size, &size)) {
    return {};
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid,
                              &text)) {
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// A security descriptor that gives `user` alone full access and, where
// the process's integrity level is known, lets no process below it write.
struct UserOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
  explicit UserOnly(const std::wstring& user) {
    std::wstring sddl = L"D:P(A;;GA;;;" + user + L")";
    if (const std::wstring level = integrity_sid(); !level.empty()) {
      sddl += L"S:(ML;;NW;;;" + level + L")";
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      descriptor = nullptr;
    }
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
  }
  ~UserOnly() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;
  bool ok() const { return descriptor != nullptr; }
};

bool same_user(DWORD process_id, const std::wstring& user) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  return process.valid() && user_sid_of(process.value) == user;
}

// Waits for the overlapped operation on `file` to end, up to `timeout_ms`
// or until `stop` is set; cancels it otherwise. The bytes moved, or none.
std::optional<DWORD> finish(HANDLE file, OVERLAPPED& overlapped, DWORD timeout_ms,
                            HANDLE stop = nullptr) {
  HANDLE events[2] = {overlapped.hEvent, stop};
  const DWORD waited = WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, timeout_ms);
  DWORD moved = 0;
  if (waited != WAIT_OBJECT_0) {
    CancelIoEx(file, &overlapped);
    GetOverlappedResult(file, &overlapped, &moved, TRUE);
    return std::nullopt;
  }
  if (!GetOverlappedResult(file, &overlapped, &moved, FALSE)) return std::nullopt;
  return moved;
}

struct Overlapped {
  OVERLAPPED value{};
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Overlapped() { value.hEvent = event.value; }
};

// Reads one whole message from `pipe` into `into`; false when none came
// in time, or it was larger than `limit` bytes.
bool read_message(HANDLE pipe, std::wstring& into, DWORD limit, DWORD timeout_ms, HANDLE stop) {
  std::vector<char> buffer(limit + 1);
  Overlapped overlapped;
  DWORD got = 0;
  if (!ReadFile(pipe, buffer.data(), limit + 1, &got, &overlapped.value)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    const auto moved = finish(pipe, overlapped.value, timeout_ms, stop);
    if (!moved) return false;
    got = *moved;
  }
  if (got > limit || got % sizeof(wchar_t) != 0) return false;
  into.assign(reinterpret_cast<const wchar_t*>(buffer.data()), got / sizeof(wchar_t));
  return true;
}

bool write_message(HANDLE pipe, const void* data, DWORD size, DWORD timeout_ms) {
  Overlapped overlapped;
  DWORD put = 0;
  if (!WriteFile(pipe, data, size, &put, &overlapped.value)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    const auto moved = finish(pipe, overlapped.value, timeout_ms);
    if (!moved) return false;
    put = *moved;
  }
  return put == size;
}

std::wstring session_suffix(const std::wstring& user) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"." + user + L"." + std::to_wstring(session);
}

// How a hand-over to the running instance ended.
enum class Handed {
  taken,    // it has the files
  refused,  // it refused them, did not answer in time, or is not this user's
  closing,  // no pipe, or the pipe was cut before its last answer
};

// Whether the running instance cut the connection (it is closing), rather
// than let an operation on it time out.
bool cut(HANDLE pipe) {
  if (PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, nullptr)) return false;
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

// Hands `files` to the running instance at `pipe_name`.
Handed hand_over(const std::wstring& pipe_name, const std::wstring& user,
                 const std::vector<std::filesystem::path>& files) {
  const auto deadline = std::chrono::steady_clock::now() + hand_over_patience;
  const auto left_ms = [deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<long long>(0, left.count()));
  };
  Handle pipe;
  while (!pipe.valid()) {
    // Identification only: a server that is not the running instance
    // cannot act as this user.
    pipe.value = CreateFileW(
        pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe.valid()) break;
    const DWORD error = GetLastError();
    // The instance that holds the claim has closed its pipe, or has not
    // opened it yet: the caller waits for the claim.
    if (error == ERROR_FILE_NOT_FOUND) return Handed::closing;
    if (error != ERROR_PIPE_BUSY || left_ms() == 0) return Handed::refused;
    WaitNamedPipeW(pipe_name.c_str(), std::min<DWORD>(left_ms(), 500));
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.value, &mode, nullptr, nullptr)) return Handed::refused;
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.value, &server) || !same_user(server, user)) {
    return Handed::refused;
  }
  // The running instance may then bring its window to the front, as this
  // launch, started by the user, could.
  AllowSetForegroundWindow(server);
  // No answer in time, or a refusal: the pipe closes, and the running
  // instance drops what it holds of this batch. Cut before the last
  // answer, the batch is dropped all the same.
  const auto failed = [&pipe] { return cut(pipe.value) ? Handed::closing : Handed::refused; };
  const auto pieces = split_into_pieces(files);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::wstring message =
        (i + 1 == pieces.size() ? last_mark : more_mark) + hand_over_message(pieces[i]);
    if (!write_message(pipe.value, message.data(),
                       static_cast<DWORD>(message.size() * sizeof(wchar_t)), left_ms())) {
      return failed();
    }
    std::wstring answer;
    if (!read_message(pipe.value, answer, sizeof(wchar_t), left_ms(), nullptr)) return failed();
    if (answer != L"1") return Handed::refused;
  }
  if (!write_message(pipe.value, &commit_mark, sizeof(wchar_t), left_ms())) return failed();
  return Handed::taken;
}

// A path with a drive and its root ("C:\\"), or a UNC or device path
// ("\\\\server\\share", "\\\\?\\C:\\"): what a later launch makes of its
// launch files.
bool is_absolute(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) {
    return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
  }
  return path.size() >= 3 && separator(path[0]) && separator(path[1]);
}

}  // namespace

std::wstring hand_over_message(const std::vector<std::filesystem::path>& files) {
  std::wstring message;
  for (const auto& file : files) {
    message += file.native();
    message += L'\0';
  }
  return message;
}

std::optional<std::vector<std::filesystem::path>> read_hand_over_message(
    std::wstring_view message) {
  std::vector<std::filesystem::path> files;
  while (!message.empty()) {
    const std::size_t end = message.find(L'\0');
    if (end == std::wstring_view::npos || end == 0 || end > max_path_units ||
        files.size() == max_files) {
      return std::nullopt;
    }
    const std::wstring_view path = message.substr(0, end);
    if (!is_absolute(path)) return std::nullopt;
    files.emplace_back(path);
    message.remove_prefix(end + 1);
  }
  return files;
}

InstanceChannel::InstanceChannel(HANDLE mutex, std::wstring pipe_name, std::wstring user_sid)
    : mutex_(mutex), pipe_name_(std::move(pipe_name)) {
  UserOnly security(user_sid);
  if (!security.ok()) return;
  // The first instance of the name: a pipe that another process made
  // first is not ours to serve.
  pipe_ = CreateNamedPipeW(
      pipe_name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64,
      max_message_bytes, 0, &security.attributes);
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr) {
    CloseHandle(std::exchange(pipe_, INVALID_HANDLE_VALUE));
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

InstanceChannel::~InstanceChannel() {
  if (stop_ != nullptr) SetEvent(stop_);
  if (thread_.joinable()) thread_.join();
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  if (stop_ != nullptr) CloseHandle(stop_);
  if (mutex_ != nullptr) {
    // Only the thread that claimed can release; elsewhere the claim goes
    // when that thread ends.
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

void InstanceChannel::listen(Receiver receiver, Post post,
                             std::function<HandOverSize()> burst_held) {
  std::vector<std::vector<std::filesystem::path>> held;
  {
    const std::lock_guard lock(lock_);
    receiver_ = std::move(receiver);
    post_ = std::move(post);
    burst_held_ = std::move(burst_held);
    held = std::exchange(held_, {});
  }
  for (auto& files : held) (void)receiver_(std::move(files));
}

void InstanceChannel::close() {
  {
    const std::lock_guard lock(lock_);
    if (std::exchange(closed_, true)) return;
  }
  // A launch that is connected now is cut off, and the next finds no pipe;
  // both wait for the claim. The mutex stays owned until this instance
  // ends (its destructor, or the process's end): the webview's browser
  // processes hold the data folder until then.
  if (stop_ != nullptr) SetEvent(stop_);
  if (thread_.joinable()) thread_.join();
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(pipe_, INVALID_HANDLE_VALUE));
}

HandOverAnswer InstanceChannel::deliver(std::vector<std::filesystem::path> files) {
  struct Answer {
    std::mutex lock;
    std::condition_variable given;
    std::optional<HandOverAnswer> answer;
  };
  auto answer = std::make_shared<Answer>();
  {
    const std::lock_guard lock(lock_);
    if (closed_) return HandOverAnswer::refused;
    if (!receiver_) {
      // Before the main window exists (launches racing this one at
      // start): taken now, handed on once it exists.
      held_.push_back(std::move(files));
      return HandOverAnswer::taken;
    }
    const bool posted = post_([this, answer, files = std::move(files)]() mutable {
      const HandOverAnswer given = receiver_(std::move(files));
      const std::lock_guard done(answer->lock);
      answer->answer = given;
      answer->given.notify_all();
    });
    if (!posted) return HandOverAnswer::refused;
  }
  // The event loop answers; a loop that has ended never does, and the
  // stop event then ends the wait.
  std::unique_lock wait(answer->lock);
  while (!answer->answer) {
    if (answer->given.wait_for(wait, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
        WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) {
      return HandOverAnswer::refused;
    }
  }
  return *answer->answer;
}

void InstanceChannel::serve() {
  while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) serve_one();
}

void InstanceChannel::serve_one() {
  Overlapped connecting;
  if (!ConnectNamedPipe(pipe_, &connecting.value)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      if (!finish(pipe_, connecting.value, INFINITE, stop_)) return;
    } else if (error != ERROR_PIPE_CONNECTED) {
      // A client that left before it was served: start again.
      DisconnectNamedPipe(pipe_);
      return;
    }
  }
  // The batch, joined from its pieces. A malformed or oversized message
  // ends the connection without an answer, and drops the batch.
  std::vector<std::filesystem::path> batch;
  bool complete = false;
  bool answered = false;
  while (!complete) {
    std::wstring message;
    if (!read_message(pipe_, message, max_message_bytes, client_patience_ms, stop_) ||
        message.empty() || (message.front() != more_mark && message.front() != last_mark)) {
      break;
    }
    auto files = read_hand_over_message(std::wstring_view(message).substr(1));
    if (!files || size_of(*files).bytes > max_piece.bytes) break;
    // Closing, the instance cuts the connection unanswered: the launch
    // then waits for the claim rather than run on its own.
    const std::optional<bool> taken = has_room(size_of(batch), size_of(*files));
    if (!taken) break;
    answered = write_message(pipe_, *taken ? L"1" : L"0", sizeof(wchar_t), client_patience_ms);
    if (!*taken || !answered) break;
    batch.insert(batch.end(), std::make_move_iterator(files->begin()),
                 std::make_move_iterator(files->end()));
    complete = message.front() == last_mark;
  }
  if (complete) {
    // Taken only on the client's word that it has not given up.
    std::wstring word;
    if (read_message(pipe_, word, sizeof(wchar_t), client_patience_ms, stop_) &&
        word == std::wstring(1, commit_mark)) {
      (void)deliver(std::move(batch));
    }
  } else if (answered) {
    // The answer is read before the pipe is cut: wait for the client to
    // close its end.
    std::wstring rest;
    (void)read_message(pipe_, rest, sizeof(wchar_t), client_patience_ms, stop_);
  }
  DisconnectNamedPipe(pipe_);
}

std::optional<bool> InstanceChannel::has_room(HandOverSize batch, HandOverSize adding) {
  std::function<HandOverSize()> burst_held;
  {
    const std::lock_guard lock(lock_);
    if (closed_) return std::nullopt;
    for (const auto& files : held_) batch += size_of(files);
    burst_held = burst_held_;
  }
  if (burst_held) batch += burst_held();
  return fits_in_burst(batch, adding);
}

std::wstring instance_pipe_name(std::string_view identifier) {
  const std::wstring user = user_sid_of(GetCurrentProcess());
  if (user.empty() || identifier.empty()) return {};
  return L"\\\\.\\pipe\\" + wide::from_utf8(identifier) + session_suffix(user);
}

InstanceClaim claim_instance(std::string_view identifier,
                             const std::vector<std::filesystem::path>& files) {
  const std::wstring user = user_sid_of(GetCurrentProcess());
  if (user.empty() || identifier.empty()) return {};
  const std::wstring mutex_name = L"Local\\" + wide::from_utf8(identifier) + session_suffix(user);
  const std::wstring pipe_name = instance_pipe_name(identifier);
  UserOnly security(user);
  if (!security.ok()) return {};
  Handle mutex(CreateMutexW(&security.attributes, FALSE, mutex_name.c_str()));
  if (!mutex.valid()) return {};
  // The claim is the mutex's ownership, not its existence: a launch that
  // waits for it holds the mutex open. An instance that ends, or is ended,
  // without releasing it leaves it abandoned, and the next wait has it.
  const ULONGLONG until = GetTickCount64() + closing_patience_ms;
  DWORD owned = WaitForSingleObject(mutex.value, 0);
  while (owned == WAIT_TIMEOUT) {
    switch (hand_over(pipe_name, user, files)) {
      case Handed::taken:
        return {true, nullptr};
      case Handed::refused:
        return {};
      case Handed::closing:
        break;
    }
    // Until the closing instance has gone, or another launch has claimed
    // the instance first and opened its pipe (the next hand-over goes
    // there); then this launch runs on its own.
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return {};
    owned = WaitForSingleObject(
        mutex.value, static_cast<DWORD>(std::min<ULONGLONG>(claim_poll_ms, until - now)));
  }
  if (owned != WAIT_OBJECT_0 && owned != WAIT_ABANDONED) return {};
  auto channel =
      std::make_shared<InstanceChannel>(std::exchange(mutex.value, nullptr), pipe_name, user);
  if (!channel->serving()) return {};
  return {false, std::move(channel)};
}

}  // namespace zirorez::desktop
