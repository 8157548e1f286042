// Child processes and this process's inputs on Windows.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "base/system_error_win32.h"
#include "base/wide_win32.h"
#include "process/process.h"

namespace zirorez::process {
namespace {

HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t as_native(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

void close_native(std::intptr_t& native) {
  if (native != -1) {
    CloseHandle(as_handle(native));
    native = -1;
  }
}

Error last_error() { return Error{system_error::text(GetLastError())}; }

// Appends `argument` so that the child's CommandLineToArgvW (and its C
// runtime) gives back exactly `argument`: backslashes count only before a
// double quote, so those are doubled, and every double quote is escaped.
void append_argument(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(argument);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  // The closing quote follows: the backslashes before it are doubled.
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

// The program's own word is read without escapes, up to the next quote; a
// Windows file name holds no double quote, so quoting it whole is enough.
std::wstring command_line(const Command& command) {
  std::wstring line = L"\"" + command.program.wstring() + L"\"";
  for (const std::string& argument : command.arguments) {
    line.push_back(L' ');
    append_argument(line, wide::from_utf8(argument));
  }
  return line;
}

// A pipe whose one end goes to the child: that end is inheritable, the
// shell's end is not.
struct ChildPipe {
  HANDLE shell_end = nullptr;
  HANDLE child_end = nullptr;

  ChildPipe() = default;
  ChildPipe(const ChildPipe&) = delete;
  ChildPipe& operator=(const ChildPipe&) = delete;
  ~ChildPipe() {
    if (shell_end != nullptr) CloseHandle(shell_end);
    if (child_end != nullptr) CloseHandle(child_end);
  }

  enum class ChildReads { no, yes };

  [[nodiscard]] bool open(ChildReads child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    if (child_reads == ChildReads::yes) {
      child_end = read_end;
      shell_end = write_end;
    } else {
      child_end = write_end;
      shell_end = read_end;
    }
    return SetHandleInformation(shell_end, HANDLE_FLAG_INHERIT, 0) != 0;
  }

  std::intptr_t release_shell_end() { return as_native(std::exchange(shell_end, nullptr)); }
};

// The attribute list that lets the child inherit exactly `handles`.
class InheritList {
 public:
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  explicit InheritList(std::array<HANDLE, 3> handles) : handles_(handles) {}
  ~InheritList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }

  [[nodiscard]] bool build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    list_ = list;
    return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     sizeof(HANDLE) * handles_.size(), nullptr, nullptr) != 0;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::array<HANDLE, 3> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job of the child's own, which holds its whole tree: every process it
// starts joins the job, and as the job allows no breakaway
// (JOB_OBJECT_LIMIT_BREAKAWAY_OK and JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK
// are not set), a process created with CREATE_BREAKAWAY_FROM_JOB fails to
// start rather than leave it. It kills its processes when its last handle
// closes, and its only handles are this process's, never inherited: so
// the tree ends with this process, however it ends. Absent when the system
// gives none.
HANDLE make_tree_job() {
  HANDLE created = CreateJobObjectW(nullptr, nullptr);
  if (created == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    CloseHandle(created);
    return nullptr;
  }
  return created;
}

// The jobs of processes closed while they may run: kept open for this
// process's life, so that their trees end with it and not before.
void keep_job_open(HANDLE job) {
  static std::mutex mutex;
  static std::vector<HANDLE>* const kept = new std::vector<HANDLE>;
  const std::lock_guard lock(mutex);
  kept->push_back(job);
}

// Whether the job holds no process any more.
bool job_is_empty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof accounting, nullptr)) {
    return true;
  }
  return accounting.ActiveProcesses == 0;
}

// Asks the process group of `process_id` to stop with CTRL_BREAK, which
// reaches only the processes that share the caller's console: this
// program has none of its own (a GUI program), so it attaches to the
// child's for the call. A process with a console of its own cannot attach
// to another's, and asks nothing.
void ask_group_to_stop(DWORD process_id) {
  if (GetConsoleWindow() != nullptr) return;
  // Should the event reach this program as well (Wine delivers it to every
  // process attached to the console), the handler takes it, and the
  // default one, which ends the process, never runs. Kept for the
  // process's life: the event comes on a thread of its own, maybe after
  // the console has been let go.
  static const bool handled = SetConsoleCtrlHandler(
      [](DWORD event) -> BOOL { return event == CTRL_BREAK_EVENT || event == CTRL_C_EVENT; }, TRUE);
  if (!handled || !AttachConsole(process_id)) return;
  (void)GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_id);
  FreeConsole();
}

}  // namespace

// ----------------------------------------------------------- handles ----

void OwnedHandle::close() { close_native(native_); }

// ------------------------------------------------------------- pipes ----

bool PipeReader::is_open() const { return native_.get() != -1; }
void PipeReader::close() { native_.close(); }

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
  const auto wanted =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  if (!ReadFile(as_handle(native_.get()), buffer.data(), wanted, &count, nullptr)) {
    const DWORD code = GetLastError();
    // The writer has closed its end: that is the end of the stream.
    if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return Error{system_error::text(code)};
  }
  return std::size_t{count};
}

namespace {

// Whether a read of the pipe would not block: bytes are there, or the
// writer's end has closed (or the pipe failed, which a read reports).
bool would_not_block(HANDLE pipe) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return true;
  return available > 0;
}

}  // namespace

Result<PipeState> PipeReader::await(const ExitWatch& writer) const {
  if (!is_open() || writer.native_.get() == -1) {
    return Error{system_error::text(ERROR_INVALID_HANDLE)};
  }
  const HANDLE pipe = as_handle(native_.get());
  for (;;) {
    if (would_not_block(pipe)) return PipeState::readable;
    const DWORD waited = WaitForSingleObject(as_handle(writer.native_.get()), 10);
    if (waited == WAIT_FAILED) return last_error();
    if (waited == WAIT_OBJECT_0) {
      // The writer's last writes are in the pipe by the time it has ended.
      return would_not_block(pipe) ? PipeState::readable : PipeState::writer_ended;
    }
  }
}

bool PipeWriter::is_open() const { return native_.get() != -1; }
void PipeWriter::close() { native_.close(); }

// ----------------------------------------------------------- process ----

// The watch is a handle of its own to the process, which is signalled once
// the process has ended and holds the process (its id is not reused) until
// it is closed.
Result<void> ExitWatch::wait() {
  // Waiting on the pseudo-handle -1 would wait for this process itself.
  if (native_.get() == -1) return Error{system_error::text(ERROR_INVALID_HANDLE)};
  if (WaitForSingleObject(as_handle(native_.get()), INFINITE) != WAIT_OBJECT_0) {
    return last_error();
  }
  return {};
}

Process::Process(std::intptr_t process, std::intptr_t thread_handle)
    : process_(process), thread_handle_(thread_handle) {}
Process::~Process() { close(); }
Process::Process(Process&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      thread_handle_(std::move(other.thread_handle_)),
      job_(std::move(other.job_)),
      stop_grace_(other.stop_grace_),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    close();
    process_ = std::exchange(other.process_, -1);
    thread_handle_ = std::move(other.thread_handle_);
    job_ = std::move(other.job_);
    stop_grace_ = other.stop_grace_;
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

bool Process::is_open() const { return process_ != -1; }
long Process::id() const { return static_cast<long>(GetProcessId(as_handle(process_))); }

void Process::terminate() {
  // A closed handle's value, -1, is this process's own pseudo-handle.
  if (!is_open()) return;
  // The handles hold the process and the job, so this reaches no other
  // program even after the process has ended; it then fails with access
  // denied, and there is nothing to do.
  if (job_.get() != -1) TerminateJobObject(as_handle(job_.get()), 1);
  TerminateProcess(as_handle(process_), 1);
}

void Process::stop() {
  if (!is_open()) return;
  ask_group_to_stop(GetProcessId(as_handle(process_)));
  // The grace runs for the whole tree: the process first, then the rest
  // of its job, looked at every few milliseconds.
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(stop_grace_.count());
  const auto left = [end] {
    const ULONGLONG now = GetTickCount64();
    return static_cast<DWORD>(now >= end ? 0 : end - now);
  };
  (void)WaitForSingleObject(as_handle(process_), left());
  while (job_.get() != -1 && !job_is_empty(as_handle(job_.get())) && left() > 0) Sleep(10);
  terminate();
  // Ended processes go at once; the bound keeps one stuck in the system
  // from holding up the exit.
  (void)WaitForSingleObject(as_handle(process_), 2000);
}

std::optional<int> Process::wait() {
  // Waiting on the pseudo-handle -1 would wait for this process itself.
  if (!is_open()) return std::nullopt;
  if (WaitForSingleObject(as_handle(process_), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  // What it left behind goes with it. Nothing is asked first: the request
  // goes through the process's console, which has gone with it.
  if (job_.get() != -1 && !job_is_empty(as_handle(job_.get()))) {
    TerminateJobObject(as_handle(job_.get()), 1);
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(as_handle(process_), &code)) return std::nullopt;
  return static_cast<int>(code);
}

void Process::close() {
  if (job_.get() != -1) keep_job_open(as_handle(job_.release()));
  close_native(process_);
  thread_handle_.close();
}

Result<ExitWatch> Process::watch() const {
  if (!is_open()) return Error{system_error::text(ERROR_INVALID_HANDLE)};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), as_handle(process_), GetCurrentProcess(), &copy,
                       SYNCHRONIZE, FALSE, 0)) {
    return last_error();
  }
  return ExitWatch(as_native(copy));
}

// ------------------------------------------------------------- spawn ----

Result<Child> spawn(const Command& command) {
  ChildPipe input;
  ChildPipe output;
  ChildPipe errors;
  if (!input.open(ChildPipe::ChildReads::yes) || !output.open(ChildPipe::ChildReads::no) ||
      !errors.open(ChildPipe::ChildReads::no)) {
    return last_error();
  }
  InheritList inherit({input.child_end, output.child_end, errors.child_end});
  if (!inherit.build()) return last_error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.child_end;
  startup.StartupInfo.hStdOutput = output.child_end;
  startup.StartupInfo.hStdError = errors.child_end;
  startup.lpAttributeList = inherit.get();

  std::wstring line = command_line(command);
  PROCESS_INFORMATION created{};
  // No application name: the system finds a program given without a folder
  // (appending ".exe" when it has no extension) by its own search order.
  // Created suspended, so that it is in the job before it runs a single
  // instruction or starts a process of its own; the root of a process
  // group of its own, which the request to stop goes to.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED |
                          EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, nullptr, &startup.StartupInfo, &created)) {
    const DWORD code = GetLastError();
    const bool bare_name = !command.program.has_parent_path();
    if (bare_name && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
      return Error{"program not found"};
    }
    return Error{system_error::text(code)};
  }

  // Without a job (none could be made, or the system refuses to nest this
  // one) the child runs all the same, stopped only at the exit event.
  HANDLE job = make_tree_job();
  if (job != nullptr && !AssignProcessToJobObject(job, created.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  if (ResumeThread(created.hThread) == static_cast<DWORD>(-1)) {
    const Error error = last_error();
    TerminateProcess(created.hProcess, 1);
    WaitForSingleObject(created.hProcess, INFINITE);
    if (job != nullptr) CloseHandle(job);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return error;
  }

  Child child;
  child.process = Process(as_native(created.hProcess), as_native(created.hThread));
  if (job != nullptr) child.process.job_ = OwnedHandle(as_native(job));
  child.process.stop_grace_ = command.stop_grace;
  child.stdin_pipe = PipeWriter(input.release_shell_end());
  child.stdout_pipe = PipeReader(output.release_shell_end());
  child.stderr_pipe = PipeReader(errors.release_shell_end());
  return child;  // the child's ends close with the ChildPipes
}

// ---------------------------------------------------- this process ----

std::vector<std::filesystem::path> arguments() {
  std::vector<std::filesystem::path> result;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return result;
  for (int i = 1; i < count; ++i) result.emplace_back(std::wstring(words[i]));
  LocalFree(words);
  return result;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = wide::from_utf8(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // A variable set to the empty text also reads as length 0.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return wide::to_utf8(value);
    }
    value.resize(length);  // `length` counts the terminating zero here
  }
}

std::optional<std::filesystem::path> executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::string_view executable_suffix() { return ".exe"; }

}  // namespace zirorez::process
