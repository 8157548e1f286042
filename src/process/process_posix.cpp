// Child processes and this process's inputs on Linux: fork and execve with
// close-on-exec pipes, /proc/self for the command line and the executable.
// A child is tied to this process's life by the parent-death signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "process/process.h"

extern char** environ;

namespace zirorez::process {
namespace {

// "No such file or directory (os error 2)": the system's message, then the
// code, so the user can look it up.
std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not be `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) { return Error{os_error_text(code)}; }

// The descriptor that `handle` holds.
int descriptor(const OwnedHandle& handle) { return static_cast<int>(handle.get()); }

// The parent's side of a launch.
struct Pipe {
  OwnedHandle read_end;
  OwnedHandle write_end;
};

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
  return Pipe{OwnedHandle(ends[0]), OwnedHandle(ends[1])};
}

// Waits for `pid` to end and reaps it; its status, or absent.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

// Reaps `pid` now if it has ended, otherwise on a detached thread when it
// ends, so that an abandoned child never stays a zombie.
void reap_in_background(pid_t pid) {
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != 0) return;  // reaped now, or not ours to reap
  try {
    std::thread([pid] { reap(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the shell exits.
  }
}

// What the child sends back through the close-on-exec report pipe when it
// could not run the program. Nothing arrives when exec succeeded.
struct LaunchFailure {
  enum class Kind : int { os_error, not_found } kind;
  int code;
};

// Everything the child needs, prepared before fork: after fork in a
// multi-threaded process the child may only make async-signal-safe calls,
// so it must not allocate. Pinned in place, as argv points into `words`.
struct ChildPlan {
  explicit ChildPlan(const Command& command);
  ChildPlan(const ChildPlan&) = delete;
  ChildPlan& operator=(const ChildPlan&) = delete;

  std::vector<std::string> words;       // the program as given, then arguments
  std::vector<std::string> candidates;  // paths to try, in order
  bool searched = false;                // candidates come from PATH
  std::vector<char*> argv;              // words, then nullptr
  std::vector<char*> script_argv;       // "/bin/sh", <candidate>, arguments
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int report_fd = -1;
  pid_t parent = -1;  // this process
};

[[noreturn]] void report_and_exit(int report_fd, LaunchFailure failure) {
  const char* bytes = reinterpret_cast<const char*>(&failure);
  std::size_t left = sizeof failure;
  while (left > 0) {
    ssize_t written = ::write(report_fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  ::_exit(127);
}

[[noreturn]] void fail_in_child(int report_fd, int code) {
  report_and_exit(report_fd, {LaunchFailure::Kind::os_error, code});
}

// Moves `fd` above the standard streams, so that placing the pipes on 0, 1
// and 2 cannot overwrite one another when the shell's own streams are closed.
int lift_above_standard_streams(int fd, int report_fd) {
  if (fd > STDERR_FILENO) return fd;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) fail_in_child(report_fd, errno);
  return lifted;
}

void close_descriptors_from(int first, int last) {
  if (first > last) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  // Kernels before close_range: close one by one.
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 1L << 20) limit = 1L << 20;
  for (long fd = first; fd <= last && fd < limit; ++fd) ::close(static_cast<int>(fd));
}

// Only the three pipes and the report pipe reach exec; descriptors that
// other threads opened without O_CLOEXEC must not leak into the child.
void close_inherited_descriptors(int report_fd) {
  close_descriptors_from(STDERR_FILENO + 1, report_fd - 1);
  close_descriptors_from(report_fd + 1, std::numeric_limits<int>::max());
}

// The child starts as a freshly executed program would: every signal at
// its default action and none blocked. Handlers are reset by exec itself,
// but ignored signals and the mask are inherited.
void reset_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Tries the candidates in order as execvp does: a missing candidate or one
// that may not be run lets the search go on; any other error ends it.
[[noreturn]] void exec_program(ChildPlan& plan) {
  bool denied = false;
  int found_but_failed = 0;
  for (std::string& candidate : plan.candidates) {
    ::execve(candidate.c_str(), plan.argv.data(), environ);
    if (errno == ENOEXEC) {
      // A file without an interpreter line runs under the shell.
      plan.script_argv[1] = candidate.data();
      ::execve(plan.script_argv[0], plan.script_argv.data(), environ);
    }
    int code = errno;
    if (!plan.searched) fail_in_child(plan.report_fd, code);
    switch (code) {
      case EACCES:
        denied = true;
        break;
      case ENOENT:
        // The file is there but its interpreter is not: that is no
        // "program not found".
        if (found_but_failed == 0 && ::access(candidate.c_str(), F_OK) == 0) {
          found_but_failed = code;
        }
        break;
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        fail_in_child(plan.report_fd, code);
    }
  }
  if (denied) fail_in_child(plan.report_fd, EACCES);
  if (found_but_failed != 0) fail_in_child(plan.report_fd, found_but_failed);
  report_and_exit(plan.report_fd, {LaunchFailure::Kind::not_found, 0});
}

// The child ends with this process, however this process ends (quit,
// killed, crashed, or ended by the toolkit when its display goes away):
// the kernel kills it when the thread that forked it ends, and that thread
// lives as long as the process (see ForkThread). A parent that was gone
// before the signal was asked for is seen in the parent's id.
void die_with_parent(const ChildPlan& plan) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan.report_fd, errno);
  if (::getppid() != plan.parent) ::_exit(127);
}

[[noreturn]] void run_child(ChildPlan& plan) {
  die_with_parent(plan);
  int report_fd = lift_above_standard_streams(plan.report_fd, plan.report_fd);
  plan.report_fd = report_fd;
  int streams[3] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd};
  for (int& fd : streams) fd = lift_above_standard_streams(fd, report_fd);
  for (int target = 0; target < 3; ++target) {
    // dup2 clears close-on-exec on the copy, so the stream survives exec.
    while (::dup2(streams[target], target) < 0) {
      if (errno != EINTR) fail_in_child(report_fd, errno);
    }
  }
  // The report pipe stays open (close-on-exec) so a failed exec is reported.
  close_inherited_descriptors(report_fd);
  reset_signals();
  exec_program(plan);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Texts that cannot be handed to exec at all.
std::optional<Error> unpassable(const Command& command) {
  if (has_nul(command.program.native())) {
    return Error{"the program's name contains a NUL character"};
  }
  for (const std::string& argument : command.arguments) {
    if (has_nul(argument)) return Error{"an argument contains a NUL character"};
  }
  return std::nullopt;
}

// The places to look for `program`, as execvp would: the program itself
// when it names a folder, otherwise each PATH entry in order (an empty
// entry is the working folder).
std::vector<std::string> candidates_for(const std::string& program, bool& searched) {
  searched = program.find('/') == std::string::npos;
  if (!searched) return {program};
  if (program.empty()) return {};
  const char* path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  while (true) {
    std::size_t colon = entries.find(':');
    std::string_view entry = entries.substr(0, colon);
    candidates.push_back(entry.empty() ? program : std::string(entry) + "/" + program);
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return candidates;
}

ChildPlan::ChildPlan(const Command& command) {
  words.push_back(command.program.native());
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  candidates = candidates_for(words[0], searched);
  script_argv.push_back(const_cast<char*>("/bin/sh"));
  script_argv.push_back(nullptr);  // the candidate, filled in by the child
  for (std::string& word : words) {
    argv.push_back(word.data());
    if (&word != &words[0]) script_argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  script_argv.push_back(nullptr);
}

struct ChildPipes {
  Pipe stdin_pipe;
  Pipe stdout_pipe;
  Pipe stderr_pipe;
  Pipe report_pipe;
};

Result<ChildPipes> make_child_pipes() {
  ChildPipes pipes;
  for (Pipe* pipe :
       {&pipes.stdin_pipe, &pipes.stdout_pipe, &pipes.stderr_pipe, &pipes.report_pipe}) {
    auto made = make_pipe();
    if (!made) return made.error();
    *pipe = std::move(made.value());
  }
  return pipes;
}

// Forks the child, which runs `plan`. Returns its id, or an error.
Result<pid_t> fork_child(ChildPlan& plan) {
  // No handler of the shell may run in the child between fork and exec.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return os_error(fork_error);
  return pid;
}

// Forks on a thread of its own that lives as long as the process. The
// parent-death signal follows the thread that forked, not the process, and
// the threads that call `spawn` may end long before the process does (the
// supervisor ends after the handshake while the backend runs on).
class ForkThread {
 public:
  // Forks the child, which runs `plan`, on the fork thread; the caller
  // waits. One fork at a time.
  Result<pid_t> fork(ChildPlan& plan) {
    const std::lock_guard turn(turn_);
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread(&ForkThread::serve, this).detach();
      } catch (const std::system_error& error) {
        return Error{std::string("no thread to start the program on: ") + error.what()};
      }
      started_ = true;
    }
    request_ = &plan;
    answer_.reset();
    changed_.notify_all();
    changed_.wait(lock, [this] { return answer_.has_value(); });
    Result<pid_t> answer = std::move(*answer_);
    answer_.reset();
    return answer;
  }

 private:
  [[noreturn]] void serve() {
    // No signal handler of the program runs on this thread.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return request_ != nullptr; });
      ChildPlan* plan = std::exchange(request_, nullptr);
      answer_.emplace(fork_child(*plan));
      changed_.notify_all();
    }
  }

  std::mutex turn_;  // one caller at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  ChildPlan* request_ = nullptr;
  std::optional<Result<pid_t>> answer_;
};

// Never destroyed: its thread waits on it until the process ends.
ForkThread& fork_thread() {
  static ForkThread* const thread = new ForkThread;
  return *thread;
}

// The child's report: absent once exec has succeeded (the report pipe
// closed without a word), otherwise why it failed.
Result<std::optional<LaunchFailure>> read_launch_report(int report_fd) {
  LaunchFailure failure{};
  char* bytes = reinterpret_cast<char*>(&failure);
  std::size_t received = 0;
  while (received < sizeof failure) {
    ssize_t count = ::read(report_fd, bytes + received, sizeof failure - received);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return os_error(errno);
    if (count == 0) break;
    received += static_cast<std::size_t>(count);
  }
  if (received == 0) return std::optional<LaunchFailure>();
  if (received < sizeof failure) return Error{"the program's launch report was cut short"};
  return std::optional<LaunchFailure>(failure);
}

// Waits until the child has run the program or failed to; a child that
// failed is reaped.
Result<void> await_exec(pid_t pid, int report_fd) {
  auto report = read_launch_report(report_fd);
  if (!report) {
    // The child may be running the program; it is not handed out, so it
    // must not outlive this call.
    ::kill(pid, SIGKILL);
    reap(pid);
    return report.error();
  }
  if (!report.value()) return {};
  reap(pid);
  if (report.value()->kind == LaunchFailure::Kind::not_found) return Error{"program not found"};
  return os_error(report.value()->code);
}

}  // namespace

// --- OwnedHandle ------------------------------------------------------------

void OwnedHandle::close() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

// --- PipeReader -------------------------------------------------------------

bool PipeReader::is_open() const { return native_.get() >= 0; }

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
  if (!is_open()) return os_error(EBADF);
  if (buffer.empty()) return std::size_t{0};
  while (true) {
    ssize_t count = ::read(descriptor(native_), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno == EPIPE) return std::size_t{0};
    return os_error(errno);
  }
}

void PipeReader::close() { native_.close(); }

// --- PipeWriter -------------------------------------------------------------

bool PipeWriter::is_open() const { return native_.get() >= 0; }
void PipeWriter::close() { native_.close(); }

// --- ExitWatch --------------------------------------------------------------

// The watch is a process file descriptor of its own, which becomes readable
// once the process has ended, reaped or not.
Result<void> ExitWatch::wait() {
  if (native_.get() < 0) return os_error(EBADF);
  pollfd watched{descriptor(native_), POLLIN, 0};
  while (::poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return {};
}

// --- Process ----------------------------------------------------------------

// On POSIX the process is its id and, where the kernel gives one, a process
// file descriptor; there is no thread handle.
Process::Process(std::intptr_t process, std::intptr_t pidfd) : process_(process), pidfd_(pidfd) {}
Process::~Process() { close(); }
Process::Process(Process&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      pidfd_(std::move(other.pidfd_)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    close();
    process_ = std::exchange(other.process_, -1);
    pidfd_ = std::move(other.pidfd_);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

bool Process::is_open() const { return process_ > 0; }
long Process::id() const { return static_cast<long>(process_); }

void Process::terminate() {
  // A reaped id may already belong to another process.
  if (!is_open() || exit_code_) return;
  if (pidfd_.get() >= 0) {
    // Reaches this process only, whoever holds its id by now.
    ::pidfd_send_signal(descriptor(pidfd_), SIGKILL, nullptr, 0);
    return;
  }
  ::kill(static_cast<pid_t>(process_), SIGKILL);
}

std::optional<int> Process::wait() {
  if (!is_open() || exit_code_) return exit_code_;
  // Until it is reaped the id is this child's alone.
  exit_code_ = reap(static_cast<pid_t>(process_));
  return exit_code_;
}

void Process::close() {
  if (is_open() && !exit_code_) reap_in_background(static_cast<pid_t>(process_));
  pidfd_.close();
  process_ = -1;
  exit_code_.reset();
}

Result<ExitWatch> Process::watch() const {
  if (!is_open()) return os_error(EBADF);
  if (pidfd_.get() < 0) return os_error(ENOSYS);
  const int copy = ::fcntl(descriptor(pidfd_), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return os_error(errno);
  return ExitWatch(copy);
}

// --- spawn ------------------------------------------------------------------

Result<Child> spawn(const Command& command) {
  if (auto refusal = unpassable(command)) return *refusal;
  ChildPlan plan(command);
  if (plan.candidates.empty()) return Error{"program not found"};

  auto pipes = make_child_pipes();
  if (!pipes) return pipes.error();
  ChildPipes& ends = pipes.value();
  plan.stdin_fd = descriptor(ends.stdin_pipe.read_end);
  plan.stdout_fd = descriptor(ends.stdout_pipe.write_end);
  plan.stderr_fd = descriptor(ends.stderr_pipe.write_end);
  plan.report_fd = descriptor(ends.report_pipe.write_end);
  plan.parent = ::getpid();

  auto pid = fork_thread().fork(plan);
  if (!pid) return pid.error();
  // The child's ends live on in the child alone, so that each stream ends
  // when the child's side closes.
  ends.stdin_pipe.read_end.close();
  ends.stdout_pipe.write_end.close();
  ends.stderr_pipe.write_end.close();
  ends.report_pipe.write_end.close();
  if (auto launched = await_exec(pid.value(), descriptor(ends.report_pipe.read_end)); !launched) {
    return launched.error();
  }

  // Opened while the child is unreaped, so the id is still the child's.
  // Without it (kernels before 5.3) the process is held by its id alone.
  const int pidfd = ::pidfd_open(pid.value(), 0);
  Child child;
  child.process = Process(pid.value(), pidfd);
  child.stdin_pipe = PipeWriter(ends.stdin_pipe.write_end.release());
  child.stdout_pipe = PipeReader(ends.stdout_pipe.read_end.release());
  child.stderr_pipe = PipeReader(ends.stderr_pipe.read_end.release());
  return child;
}

// --- This process -----------------------------------------------------------

std::vector<std::filesystem::path> arguments() {
  std::string command_line;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    command_line.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);

  // Each argument, the program's path first, ends with a NUL.
  std::vector<std::filesystem::path> result;
  std::size_t start = command_line.find('\0');
  if (start == std::string::npos) return result;
  ++start;
  while (start < command_line.size()) {
    std::size_t end = command_line.find('\0', start);
    if (end == std::string::npos) end = command_line.size();
    result.emplace_back(command_line.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos || has_nul(name)) {
    return std::nullopt;
  }
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::string_view executable_suffix() { return ""; }

}  // namespace zirorez::process
