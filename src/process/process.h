// Child processes and this process's own inputs (command line, environment,
// executable folder), with one implementation per platform:
// process_posix.cpp and process_win32.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zirorez::process {

// What to run. A program without a folder is looked up by the platform's
// rules (PATH on POSIX). Each argument reaches the program as exactly one
// argument, byte for byte (UTF-8, converted to UTF-16 on Windows).
struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // How long the process and what it started get to end once asked to stop
  // (`Process::stop`, or this process's own end) before they are ended at
  // once.
  std::chrono::milliseconds stop_grace{0};
};

// A handle that the system gave this process: a file descriptor on POSIX,
// a HANDLE on Windows; -1 holds none. Move-only; closes on destruction.
// Each platform's file says how it closes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(std::intptr_t native) : native_(native) {}
  ~OwnedHandle() { close(); }
  OwnedHandle(OwnedHandle&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      close();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  std::intptr_t get() const { return native_; }
  // Gives the handle up without closing it; afterwards this holds none.
  std::intptr_t release() { return std::exchange(native_, -1); }
  // Closes the handle, if any; afterwards this holds none.
  void close();

 private:
  std::intptr_t native_ = -1;
};

class ExitWatch;

// What `PipeReader::await` saw first.
enum class PipeState {
  readable,      // bytes to read, or the end of the stream
  writer_ended,  // the watched process has ended and left nothing to read
};

// The reading end of a pipe. Move-only; closes on destruction.
class PipeReader {
 public:
  PipeReader() = default;

  bool is_open() const;
  // Reads what is there, blocking until at least one byte has come. Returns
  // the count, 0 at the end of the stream (a broken pipe counts as the end),
  // or an error. Retries interrupted reads.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer);
  // Blocks until a `read` would not block, or until the process that
  // `writer` watches has ended with nothing left unread that it wrote: the
  // pipe may stay open after its writer's end, held by a process that the
  // writer started. What the writer wrote before its end is always
  // readable first. On Windows the pipe is looked at every few
  // milliseconds, as an anonymous pipe cannot be waited on.
  [[nodiscard]] Result<PipeState> await(const ExitWatch& writer) const;
  void close();

  explicit PipeReader(std::intptr_t native) : native_(native) {}

 private:
  OwnedHandle native_;
};

// Reads `pipe` into `buffer` until the end of the stream, or until a read
// fails, and throws away what comes: for as long as the writer keeps its
// end open, so that its writes never block on a full pipe or fail.
void discard_to_end(PipeReader& pipe, std::span<char> buffer);

// The writing end of a pipe. Move-only; closes on destruction.
class PipeWriter {
 public:
  PipeWriter() = default;

  bool is_open() const;
  void close();

  explicit PipeWriter(std::intptr_t native) : native_(native) {}

 private:
  OwnedHandle native_;
};

// A watch for the end of one process, held apart from its `Process`: one
// thread may wait with it while another terminates, waits for or closes the
// process. It never reaps the process (on Linux its guard does), and it
// keeps watching the same process even after that process has been reaped
// and its id reused.
// Move-only; closes on destruction.
class ExitWatch {
 public:
  ExitWatch() = default;

  // Blocks, without a time limit, until the process has ended (at once if
  // it has ended already, reaped or not). An error means the system could
  // not wait.
  [[nodiscard]] Result<void> wait();

  explicit ExitWatch(std::intptr_t native) : native_(native) {}

 private:
  friend class PipeReader;

  OwnedHandle native_;
};

struct Child;
[[nodiscard]] Result<Child> spawn(const Command& command);

// A running child process and everything it starts: its children, theirs,
// and descendants that left its process group or session. On Windows its
// process and primary-thread handles and a job of its own that holds the
// whole tree; on Linux its id, a process file descriptor that holds it,
// and a guard: a small process of this program's own that is the child's
// parent and the child subreaper of its tree (orphaned descendants become
// the guard's), which ends the tree when the child ends, when it is asked
// to, and when this process ends in any way (also killed: it holds a
// socket from this process and acts on its end). Move-only. Destroying it
// closes the handles but leaves the tree running until this process ends;
// `stop`, `terminate` and `wait` are explicit. One thread at a time may use
// a Process.
//
// On POSIX the owner is expected to `wait` before closing. A process closed
// without `wait` is still reaped when it ends, so it never lingers as a
// zombie; its exit code is then lost.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool is_open() const;
  // The operating system's process id.
  long id() const;
  // Asks the process and everything it started to stop (Linux: SIGTERM to
  // its process group and to each process of its tree; Windows: CTRL_BREAK
  // to its process group), gives them the command's stop grace to end,
  // ends what is left as `terminate` does, and returns once the whole tree
  // has ended: never later than the grace and a short bound for the system
  // to take the ended processes down. The process's exit code stays for
  // `wait`.
  void stop();
  // Ends the process and everything it started at once, with exit code 1
  // where the platform lets the caller choose (on POSIX: SIGKILL). The
  // outcome is not reported: a process that has already ended is not an
  // error here, and one that has been reaped is never signalled (its id
  // may belong to another program).
  void terminate();
  // Waits without a time limit until the process has ended (not what it
  // started) and reaps it. What it left behind is ended then, if not
  // already: on Linux by the guard, as soon as the process ends, which
  // asks first and gives the stop grace; on Windows here, at once. Returns
  // the exit code, or absent when it cannot be read (on POSIX a process
  // ended by a signal gives 128 + the signal number).
  std::optional<int> wait();
  // Closes the handles. Afterwards `is_open` is false.
  void close();
  // A watch of its own for this process's end, for another thread. An
  // error when the system gives none (Linux before 5.3 has no process file
  // descriptors).
  [[nodiscard]] Result<ExitWatch> watch() const;

  // Windows: the process and primary-thread handles, no job. POSIX: the
  // process id, and a process file descriptor for it or -1, no guard: the
  // process must be this process's own child.
  explicit Process(std::intptr_t process, std::intptr_t thread_handle_or_pidfd = -1);

 private:
  friend Result<Child> spawn(const Command& command);

  std::intptr_t process_ = -1;
#ifdef _WIN32
  OwnedHandle thread_handle_;
  // The job that holds the tree; -1 without one.
  OwnedHandle job_;
#else
  // Signals and watches reach the process through it, so that neither can
  // reach another program that got the id after a reap.
  OwnedHandle pidfd_;
  // The guard: its id, a process file descriptor for it, and this
  // process's end of its socket. The guard's id is -1 without one.
  std::intptr_t guard_ = -1;
  OwnedHandle guard_pidfd_;
  OwnedHandle guard_socket_;
#endif
  std::chrono::milliseconds stop_grace_{0};
  // The exit code once the process has been reaped. On POSIX a reaped
  // process id may be reused at once, so it is never signalled or waited
  // for again; `wait` then answers from here.
  std::optional<int> exit_code_;
};

// A launched child and the shell's ends of its three standard streams.
struct Child {
  Process process;
  PipeWriter stdin_pipe;
  PipeReader stdout_pipe;
  PipeReader stderr_pipe;
};

// Launches `command` with three new pipes as its standard streams, without
// a console window (Windows), in this process's working folder and with its
// environment. No other descriptor or handle of this process reaches the
// child. The child's tree is tied to this process's life: when this
// process ends in any way (also killed or crashed), the tree is asked to
// stop and ended after the command's stop grace (Linux: by the guard;
// Windows: its job, which kills its processes when this process's handle
// to it closes, at once, as nothing of this process is left to ask). On
// Linux the child runs in a process group of its own. The error text
// is the system's message for the failure, then
// " (os error N)"; for a program name that is found nowhere it is
// "program not found".
[[nodiscard]] Result<Child> spawn(const Command& command);

// This process's command-line arguments after the program's own path, as the
// platform splits them (CommandLineToArgvW on Windows).
std::vector<std::filesystem::path> arguments();

// The environment variable `name` as Unicode (UTF-8) text; absent when it is
// unset or not valid Unicode (not UTF-8 on POSIX; an unpaired surrogate on
// Windows).
std::optional<std::string> environment_variable(std::string_view name);

// The folder that holds the running executable; absent when it cannot be
// determined.
std::optional<std::filesystem::path> executable_dir();

// The suffix of executable files on this platform: ".exe" or "".
std::string_view executable_suffix();

}  // namespace zirorez::process
