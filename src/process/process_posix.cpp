// Child processes and this process's inputs on Linux: fork and execve with
// close-on-exec pipes, /proc/self for the command line and the executable.
// Each child runs under a guard of its own (see Process in process.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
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

// The exit code that a wait status stands for: 128 + the signal number for
// a process ended by a signal; -1 for none.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for `pid` to end and reaps it; its status, or absent.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  const int code = exit_code_of(status);
  if (code < 0) return std::nullopt;
  return code;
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
  int report_fd = -1;  // made by the guard
  int guard_socket = -1;
  long stop_grace_ms = 0;
  pid_t parent = -1;  // the guard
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

// The child ends with its guard should the guard itself be killed, which
// leaves nobody to end it. A guard that was gone before the signal was
// asked for is seen in the parent's id.
void die_with_parent(const ChildPlan& plan) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan.report_fd, errno);
  if (::getppid() != plan.parent) ::_exit(127);
}

[[noreturn]] void run_child(ChildPlan& plan) {
  die_with_parent(plan);
  // A process group of its own, which the request to stop goes to. The
  // guard sets it too, so that it holds whichever runs first.
  (void)::setpgid(0, 0);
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
};

Result<ChildPipes> make_child_pipes() {
  ChildPipes pipes;
  for (Pipe* pipe : {&pipes.stdin_pipe, &pipes.stdout_pipe, &pipes.stderr_pipe}) {
    auto made = make_pipe();
    if (!made) return made.error();
    *pipe = std::move(made.value());
  }
  return pipes;
}

// The child's report: absent once exec has succeeded (the report pipe
// closed without a word), otherwise why it failed; -1 in `code` with
// os_error when the report could not be read.
LaunchFailure read_launch_report(int report_fd, bool& failed) {
  LaunchFailure failure{};
  char* bytes = reinterpret_cast<char*>(&failure);
  std::size_t received = 0;
  failed = false;
  while (received < sizeof failure) {
    ssize_t count = ::read(report_fd, bytes + received, sizeof failure - received);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      failed = true;
      return {LaunchFailure::Kind::os_error, errno};
    }
    if (count == 0) break;
    received += static_cast<std::size_t>(count);
  }
  if (received == 0) return failure;
  failed = true;
  if (received < sizeof failure) return {LaunchFailure::Kind::os_error, EPROTO};
  return failure;
}

// --- The guard ---------------------------------------------------------------
//
// The guard is forked from this process and never runs another program, so
// (being the fork of a process with threads) it makes only async-signal-safe
// calls: plain system calls, no allocation, no locks.

// What the guard tells this process, each in one message of the socket.
struct GuardReport {
  enum class Kind : int { started, failed, ended } kind;
  int pid;                // started: the child's id, its process file descriptor attached
  LaunchFailure failure;  // failed
  int code;               // ended: the child's exit code, as `wait` gives it
};

void send_report(int socket, const GuardReport& report, int attached_fd = -1) {
  iovec part{const_cast<GuardReport*>(&report), sizeof report};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (attached_fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &attached_fd, sizeof(int));
  }
  // A shell that has gone no longer listens; that is no error here.
  while (::sendmsg(socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The guard's requests, one byte each; the socket's end asks to stop too.
constexpr char stop_request = 's';
constexpr char terminate_request = 'k';

long milliseconds_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// "/proc/<pid>/task" and the like, without allocation or formatting calls.
void append_text(char*& end, const char* text) {
  while (*text != '\0') *end++ = *text++;
}
void append_number(char*& end, long number) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) *end++ = digits[--count];
}

// The processes of the guard's tree, listed from /proc (each thread's
// "children" file) into a fixed array. A tree larger than the array is
// ended all the same: the rest is reached on a later round, once the
// processes listed have ended and their children have become the guard's.
class Tree {
 public:
  void list(pid_t guard) {
    count_ = 0;
    add_children_of(guard);
    for (int next = 0; next < count_; ++next) add_children_of(pids_[next]);
  }
  int size() const { return count_; }
  pid_t operator[](int index) const { return pids_[index]; }

 private:
  void add_children_of(pid_t pid) {
    char path[64];
    char* end = path;
    append_text(end, "/proc/");
    append_number(end, pid);
    append_text(end, "/task");
    *end = '\0';
    const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return;
    alignas(8) char entries[2048];
    for (;;) {
      const long read = ::syscall(SYS_getdents64, tasks, entries, sizeof entries);
      if (read <= 0) break;
      for (long offset = 0; offset < read;) {
        // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
        unsigned short length;
        std::memcpy(&length, entries + offset + 16, sizeof length);
        const char* name = entries + offset + 19;
        if (name[0] >= '0' && name[0] <= '9') add_children_of_task(tasks, name);
        offset += length;
      }
    }
    ::close(tasks);
  }

  void add_children_of_task(int tasks, const char* task) {
    char path[48];
    char* end = path;
    append_text(end, task);
    append_text(end, "/children");
    *end = '\0';
    const int file = ::openat(tasks, path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char text[4096];
    long number = -1;
    for (;;) {
      const ssize_t read = ::read(file, text, sizeof text);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) break;
      for (ssize_t i = 0; i < read; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
          number = (number < 0 ? 0 : number * 10) + (text[i] - '0');
        } else if (number >= 0) {
          add(static_cast<pid_t>(number));
          number = -1;
        }
      }
    }
    if (number >= 0) add(static_cast<pid_t>(number));
    ::close(file);
  }

  void add(pid_t pid) {
    if (count_ < capacity) pids_[count_++] = pid;
  }

  static constexpr int capacity = 4096;
  pid_t pids_[capacity];
  int count_ = 0;
};

// The guard's work once the child runs: it ends the tree when the child
// ends, when this process asks it to or goes away, or when the guard is
// asked to end (a logout ends the session's processes). Asking is SIGTERM,
// once to each process (its process group's members by the group); after
// the grace, or at once when asked to terminate, SIGKILL to whatever is
// left, again and again until the guard has no child left. It reaps every
// process that becomes its child, so none stays a zombie, and ends itself
// once it has none.
class Guard {
 public:
  Guard(int socket, int signals, pid_t child, long grace_ms)
      : socket_(socket), signals_(signals), child_(child), grace_ms_(grace_ms) {}

  [[noreturn]] void run() {
    for (;;) {
      pollfd watched[2] = {{signals_, POLLIN, 0}, {socket_open_ ? socket_ : -1, POLLIN, 0}};
      int timeout = -1;
      if (killing_) {
        timeout = 10;  // until the last of the tree has gone
      } else if (stopping_) {
        timeout = static_cast<int>(std::max(0L, deadline_ - milliseconds_now()));
      }
      if (::poll(watched, 2, timeout) < 0 && errno != EINTR) ::_exit(1);
      if ((watched[0].revents & POLLIN) != 0) read_signals();
      if (watched[1].revents != 0) read_request();
      const bool children_left = reap_children();
      if (!child_running_ && !children_left) ::_exit(0);
      if (stopping_ && !killing_ && milliseconds_now() >= deadline_) killing_ = true;
      if (killing_) signal_tree(SIGKILL);
    }
  }

 private:
  void read_signals() {
    signalfd_siginfo info[8];
    const ssize_t read = ::read(signals_, info, sizeof info);
    for (ssize_t i = 0; i < read / static_cast<ssize_t>(sizeof info[0]); ++i) {
      if (info[i].ssi_signo != SIGCHLD) begin_stop();
    }
  }

  void read_request() {
    char request = 0;
    const ssize_t read = ::read(socket_, &request, 1);
    if (read < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (read <= 0) {
      // This process has gone, however it ended: nobody else will stop
      // the tree.
      socket_open_ = false;
      begin_stop();
      return;
    }
    if (request == terminate_request) {
      stopping_ = true;
      killing_ = true;
    } else if (request == stop_request) {
      begin_stop();
    }
  }

  // Reaps every child that has ended; whether any child is left.
  bool reap_children() {
    for (;;) {
      int status = 0;
      const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
      if (reaped == 0) return true;
      if (reaped < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (reaped == child_) {
        child_running_ = false;
        if (socket_open_)
          send_report(socket_, {GuardReport::Kind::ended, 0, {}, exit_code_of(status)});
        // What the child left behind goes with it.
        begin_stop();
      }
    }
  }

  void begin_stop() {
    if (stopping_) return;
    stopping_ = true;
    deadline_ = milliseconds_now() + grace_ms_;
    if (grace_ms_ <= 0)
      killing_ = true;
    else
      signal_tree(SIGTERM);
  }

  void signal_tree(int signal_number) {
    tree_.list(::getpid());
    // The group by its id, so that each of its members hears the request
    // once; the rest of the tree one by one. The group's id is the child's
    // and cannot be another's while the child is unreaped or the group has
    // a member.
    bool group_left = child_running_;
    for (int i = 0; i < tree_.size() && !group_left; ++i) {
      group_left = ::getpgid(tree_[i]) == child_;
    }
    if (group_left) (void)::kill(-child_, signal_number);
    for (int i = 0; i < tree_.size(); ++i) {
      if (!group_left || ::getpgid(tree_[i]) != child_) (void)::kill(tree_[i], signal_number);
    }
  }

  int socket_;
  int signals_;
  pid_t child_;
  long grace_ms_;
  bool child_running_ = true;
  bool socket_open_ = true;
  bool stopping_ = false;
  bool killing_ = false;
  long deadline_ = 0;
  Tree tree_;
};

// Closes every descriptor but the ones in `keep` (ascending).
void close_all_but(std::initializer_list<int> keep) {
  int next = 0;
  for (const int fd : keep) {
    close_descriptors_from(next, fd - 1);
    next = fd + 1;
  }
  close_descriptors_from(next, std::numeric_limits<int>::max());
}

[[noreturn]] void run_guard(ChildPlan& plan) {
  const int socket = plan.guard_socket;
  int kept[] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd, socket};
  std::sort(std::begin(kept), std::end(kept));
  close_all_but({kept[0], kept[1], kept[2], kept[3]});
  // Orphaned descendants of the child, also those in sessions of their
  // own, become the guard's, which can then end and reap them.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    send_report(socket, {GuardReport::Kind::failed, 0, {LaunchFailure::Kind::os_error, errno}, 0});
    ::_exit(1);
  }
  sigset_t heard;
  sigemptyset(&heard);
  for (const int signal_number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
    sigaddset(&heard, signal_number);
  // The signals are still blocked from the fork; the rest of the program's
  // handlers must not run here.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP)
      ::sigaction(signal_number, &plain, nullptr);
  }
  plain.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &plain, nullptr);
  const int signals = ::signalfd(-1, &heard, SFD_CLOEXEC);
  int report[2];
  if (signals < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    send_report(socket, {GuardReport::Kind::failed, 0, {LaunchFailure::Kind::os_error, errno}, 0});
    ::_exit(1);
  }
  // Only the heard signals stay blocked, for the signalfd.
  ::sigprocmask(SIG_SETMASK, &heard, nullptr);

  plan.report_fd = report[1];
  plan.parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) run_child(plan);
  if (child < 0) {
    send_report(socket, {GuardReport::Kind::failed, 0, {LaunchFailure::Kind::os_error, errno}, 0});
    ::_exit(1);
  }
  (void)::setpgid(child, child);
  ::close(report[1]);
  ::close(plan.stdin_fd);
  ::close(plan.stdout_fd);
  ::close(plan.stderr_fd);
  bool failed = false;
  const LaunchFailure failure = read_launch_report(report[0], failed);
  ::close(report[0]);
  if (failed) {
    (void)::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    send_report(socket, {GuardReport::Kind::failed, 0, failure, 0});
    ::_exit(0);
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  send_report(socket, {GuardReport::Kind::started, child, {}, 0}, pidfd);
  if (pidfd >= 0) ::close(pidfd);
  Guard(socket, signals, child, plan.stop_grace_ms).run();
}

// Forks the guard, which runs `plan`. Returns its id, or an error.
Result<pid_t> fork_guard(ChildPlan& plan) {
  // No handler of the shell may run in the guard.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0) run_guard(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return os_error(fork_error);
  return pid;
}

// Receives one report from the guard, and the descriptor attached to it.
// False when the guard has gone or the socket failed.
bool receive_report(int socket, GuardReport& report, int* attached_fd) {
  iovec part{&report, sizeof report};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  do {
    received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    if (attached_fd != nullptr && *attached_fd < 0) {
      *attached_fd = fd;
    } else {
      ::close(fd);
    }
  }
  return received == static_cast<ssize_t>(sizeof report);
}

// Holds the guard's socket of a Process closed unwaited for until the guard
// ends, then reaps the guard: the tree runs on until it ends by itself or
// this process ends (which closes the socket, and the guard ends the tree).
void keep_guard_until_it_ends(pid_t guard, int socket) {
  auto keep = [guard, socket] {
    GuardReport report{};
    while (receive_report(socket, report, nullptr)) {
    }
    reap(guard);
    ::close(socket);
  };
  try {
    std::thread(keep).detach();
  } catch (const std::system_error&) {
    // Without a thread the socket stays open for the process's life, and
    // the guard a zombie once it ends.
  }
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

Result<PipeState> PipeReader::await(const ExitWatch& writer) const {
  if (!is_open() || writer.native_.get() < 0) return os_error(EBADF);
  pollfd watched[2] = {{descriptor(native_), POLLIN, 0}, {descriptor(writer.native_), POLLIN, 0}};
  while (::poll(watched, 2, -1) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  if (watched[0].revents != 0) return PipeState::readable;
  // The writer's last writes are in the pipe by the time it has ended.
  while (::poll(watched, 1, 0) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return watched[0].revents != 0 ? PipeState::readable : PipeState::writer_ended;
}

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
// file descriptor; there is no thread handle. A spawned process has a
// guard as well.
Process::Process(std::intptr_t process, std::intptr_t pidfd) : process_(process), pidfd_(pidfd) {}
Process::~Process() { close(); }
Process::Process(Process&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      pidfd_(std::move(other.pidfd_)),
      guard_(std::exchange(other.guard_, -1)),
      guard_pidfd_(std::move(other.guard_pidfd_)),
      guard_socket_(std::move(other.guard_socket_)),
      stop_grace_(other.stop_grace_),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    close();
    process_ = std::exchange(other.process_, -1);
    pidfd_ = std::move(other.pidfd_);
    guard_ = std::exchange(other.guard_, -1);
    guard_pidfd_ = std::move(other.guard_pidfd_);
    guard_socket_ = std::move(other.guard_socket_);
    stop_grace_ = other.stop_grace_;
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

bool Process::is_open() const { return process_ > 0; }
long Process::id() const { return static_cast<long>(process_); }

namespace {

// How long, past the grace, a stop waits for the system to take down what
// SIGKILL has ended: normally milliseconds; a process stuck in the kernel
// (a dead network file system) must not hold this process's exit for ever.
constexpr long kill_bound_ms = 2000;

void send_request(const OwnedHandle& socket, char request) {
  if (socket.get() < 0) return;
  while (::send(descriptor(socket), &request, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// Waits until the process behind `pidfd` has ended, up to `deadline_ms`
// on the monotonic clock; whether it has.
bool await_end(const OwnedHandle& pidfd, long deadline_ms) {
  if (pidfd.get() < 0) return false;
  for (;;) {
    const long left = std::max(0L, deadline_ms - milliseconds_now());
    pollfd watched{descriptor(pidfd), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long>(left, 1L << 30)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

void Process::stop() {
  if (!is_open() || guard_ < 0) {
    terminate();
    return;
  }
  // The guard asks, waits the grace and ends the rest; it ends itself once
  // the whole tree has gone.
  send_request(guard_socket_, stop_request);
  const long grace_end = milliseconds_now() + stop_grace_.count();
  if (!await_end(guard_pidfd_, grace_end + kill_bound_ms / 2)) {
    send_request(guard_socket_, terminate_request);
    (void)await_end(guard_pidfd_, grace_end + kill_bound_ms);
  }
}

void Process::terminate() {
  if (!is_open()) return;
  // The rest of the tree, also once the process itself has ended.
  send_request(guard_socket_, terminate_request);
  // A reaped id may already belong to another process.
  if (exit_code_) return;
  if (pidfd_.get() >= 0) {
    // Reaches this process only, whoever holds its id by now.
    ::pidfd_send_signal(descriptor(pidfd_), SIGKILL, nullptr, 0);
    return;
  }
  if (guard_ < 0) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

std::optional<int> Process::wait() {
  if (!is_open() || exit_code_) return exit_code_;
  if (guard_ < 0) {
    // Until it is reaped the id is this child's alone.
    exit_code_ = reap(static_cast<pid_t>(process_));
    return exit_code_;
  }
  // The guard reaps the process and says how it ended.
  GuardReport report{};
  while (receive_report(descriptor(guard_socket_), report, nullptr)) {
    if (report.kind != GuardReport::Kind::ended) continue;
    if (report.code >= 0) exit_code_ = report.code;
    return exit_code_;
  }
  return std::nullopt;
}

void Process::close() {
  if (guard_ >= 0) {
    // A guard that has ended is reaped now; one that still guards keeps
    // its socket open until it ends.
    if (await_end(guard_pidfd_, 0)) {
      reap(static_cast<pid_t>(guard_));
    } else {
      keep_guard_until_it_ends(static_cast<pid_t>(guard_),
                               static_cast<int>(guard_socket_.release()));
    }
  } else if (is_open() && !exit_code_) {
    reap_in_background(static_cast<pid_t>(process_));
  }
  guard_ = -1;
  guard_pidfd_.close();
  guard_socket_.close();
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

namespace {

// The launch's end as the guard reports it: the child's id and process
// file descriptor, or why it did not start.
Result<std::pair<pid_t, int>> await_start(int socket) {
  GuardReport report{};
  int pidfd = -1;
  if (!receive_report(socket, report, &pidfd))
    return Error{"the program's guard ended unexpectedly"};
  if (report.kind == GuardReport::Kind::started) return std::pair{report.pid, pidfd};
  if (pidfd >= 0) ::close(pidfd);
  if (report.failure.kind == LaunchFailure::Kind::not_found) return Error{"program not found"};
  return os_error(report.failure.code);
}

}  // namespace

Result<Child> spawn(const Command& command) {
  if (auto refusal = unpassable(command)) return *refusal;
  ChildPlan plan(command);
  if (plan.candidates.empty()) return Error{"program not found"};

  auto pipes = make_child_pipes();
  if (!pipes) return pipes.error();
  ChildPipes& ends = pipes.value();
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    return os_error(errno);
  }
  OwnedHandle shell_socket(sockets[0]);
  OwnedHandle guard_socket(sockets[1]);
  plan.stdin_fd = descriptor(ends.stdin_pipe.read_end);
  plan.stdout_fd = descriptor(ends.stdout_pipe.write_end);
  plan.stderr_fd = descriptor(ends.stderr_pipe.write_end);
  plan.guard_socket = descriptor(guard_socket);
  plan.stop_grace_ms = static_cast<long>(command.stop_grace.count());

  auto guard = fork_guard(plan);
  if (!guard) return guard.error();
  // The child's ends live on in the guard and the child alone, so that
  // each stream ends when the child's side closes, and the socket when the
  // guard's does.
  ends.stdin_pipe.read_end.close();
  ends.stdout_pipe.write_end.close();
  ends.stderr_pipe.write_end.close();
  guard_socket.close();
  // Opened while the guard is unreaped, so the id is still the guard's.
  OwnedHandle guard_pidfd(::pidfd_open(guard.value(), 0));
  auto started = await_start(descriptor(shell_socket));
  if (!started) {
    // The guard ends by itself after a failed launch; one that cannot be
    // heard is ended.
    ::kill(guard.value(), SIGKILL);
    reap(guard.value());
    return started.error();
  }

  Child child;
  child.process = Process(started.value().first, started.value().second);
  child.process.guard_ = guard.value();
  child.process.guard_pidfd_ = std::move(guard_pidfd);
  child.process.guard_socket_ = std::move(shell_socket);
  child.process.stop_grace_ = command.stop_grace;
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
