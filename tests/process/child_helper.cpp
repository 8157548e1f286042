// A small program that the process tests launch. The first argument picks
// what it does; it reports on its standard output, one item per line.
//
//   argv                 each further argument of main, hex-encoded
//   arguments            each entry of process::arguments() after the mode
//   fds                  "<fd> <target>" for every open descriptor
//   cwd                  the working folder
//   env NAME             the variable's value, or "<unset>"
//   signals              ignored and blocked signal numbers
//   stdin                "open" or "closed" as stdin stands at start, then
//                        "eof <bytes>" once stdin ends
//   echo                 copies stdin to stdout until its end, then writes
//                        "end of input" (no newline)
//   spew MIB             MIB mebibytes to stdout and to stderr, interleaved
//   stderr BYTES         BYTES bytes to stderr, then "done" (no newline) to
//                        stdout
//   sleep                waits until it is killed
//   exit CODE            exits with CODE
//   exe-dir              process::executable_dir()
//   parent               starts this program again in "sleep" mode through
//                        process::spawn, says the new process's id, and
//                        waits until it is killed
//   tree                 starts a worker (a child) and a detached helper
//                        (double fork, a session of its own), says both
//                        ids on one line, and waits until it is killed;
//                        all three leave SIGTERM at its default
//   graceful             says "ready"; on SIGTERM writes "asked to stop"
//                        and exits with 0
//   stubborn             ignores SIGTERM, says "ready", and waits until it
//                        is killed
//   leave-helper         starts a helper that keeps standard output open
//                        and waits until it is killed, then exits with 5
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "process/process.h"

namespace {

void print_hex(std::string_view bytes) {
  std::printf("%s\n", zirorez::hex::lower_case(bytes).c_str());
}

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written <= 0) std::exit(3);
    done += static_cast<std::size_t>(written);
  }
}

int list_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  int own = ::dirfd(dir);
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  for (int fd : fds) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    target[length < 0 ? 0 : length] = '\0';
    std::printf("%d %s\n", fd, target);
  }
  return 0;
}

int list_signals() {
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      std::printf("ignored %d\n", number);
    }
    if (sigismember(&blocked, number) == 1) std::printf("blocked %d\n", number);
  }
  return 0;
}

int watch_stdin() {
  pollfd watch{STDIN_FILENO, POLLIN, 0};
  int ready = ::poll(&watch, 1, 0);
  std::printf("%s\n", ready == 0 ? "open" : "closed");
  std::fflush(stdout);
  char buffer[4096];
  long total = 0;
  ssize_t count;
  while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) total += count;
  std::printf("eof %ld\n", total);
  return 0;
}

int spew(long mebibytes) {
  std::string chunk(1 << 16, 'x');
  for (long i = 0; i < mebibytes * 16; ++i) {
    write_all(STDOUT_FILENO, chunk);
    write_all(STDERR_FILENO, chunk);
  }
  return 0;
}

int echo() {
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    write_all(STDOUT_FILENO, std::string(buffer, static_cast<std::size_t>(count)));
  }
  write_all(STDOUT_FILENO, "end of input");
  return 0;
}

int to_stderr(long bytes) {
  const std::string chunk(1 << 16, 'e');
  for (long left = bytes; left > 0; left -= static_cast<long>(chunk.size())) {
    write_all(STDERR_FILENO,
              chunk.substr(0, static_cast<std::size_t>(std::min<long>(left, 1 << 16))));
  }
  write_all(STDOUT_FILENO, "done");
  return 0;
}

[[noreturn]] void sleep_for_ever() {
  while (true) ::pause();
}

int tree() {
  const pid_t worker = ::fork();
  if (worker == 0) sleep_for_ever();
  int report[2];
  if (worker < 0 || ::pipe(report) != 0) return 2;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    const pid_t detached = ::fork();
    if (detached == 0) sleep_for_ever();
    const bool told = ::write(report[1], &detached, sizeof detached) == sizeof detached;
    ::_exit(told ? 0 : 2);
  }
  pid_t detached = -1;
  if (::read(report[0], &detached, sizeof detached) != sizeof detached) return 2;
  std::printf("%d %d\n", static_cast<int>(worker), static_cast<int>(detached));
  std::fflush(stdout);
  sleep_for_ever();
}

volatile sig_atomic_t asked_to_stop = 0;

int graceful() {
  struct sigaction on_term {};
  on_term.sa_handler = [](int) { asked_to_stop = 1; };
  ::sigaction(SIGTERM, &on_term, nullptr);
  write_all(STDOUT_FILENO, "ready\n");
  while (asked_to_stop == 0) ::pause();
  write_all(STDOUT_FILENO, "asked to stop");
  return 0;
}

int stubborn() {
  ::signal(SIGTERM, SIG_IGN);
  write_all(STDOUT_FILENO, "ready\n");
  sleep_for_ever();
}

int leave_helper() {
  if (::fork() == 0) sleep_for_ever();
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string_view mode = argv[1];
  if (mode == "argv") {
    for (int i = 2; i < argc; ++i) print_hex(argv[i]);
  } else if (mode == "arguments") {
    auto all = zirorez::process::arguments();
    for (std::size_t i = 1; i < all.size(); ++i) print_hex(all[i].native());
  } else if (mode == "fds") {
    return list_fds();
  } else if (mode == "cwd") {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return 2;
    std::printf("%s\n", buffer);
  } else if (mode == "env" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value != nullptr ? value : "<unset>");
  } else if (mode == "signals") {
    return list_signals();
  } else if (mode == "stdin") {
    return watch_stdin();
  } else if (mode == "echo") {
    return echo();
  } else if (mode == "spew" && argc == 3) {
    return spew(std::atol(argv[2]));
  } else if (mode == "stderr" && argc == 3) {
    return to_stderr(std::atol(argv[2]));
  } else if (mode == "sleep") {
    while (true) ::pause();
  } else if (mode == "exit" && argc == 3) {
    return std::atoi(argv[2]);
  } else if (mode == "parent") {
    auto launched = zirorez::process::spawn({argv[0], {"sleep"}});
    if (!launched) return 2;
    std::printf("%ld\n", launched.value().process.id());
    std::fflush(stdout);
    while (true) ::pause();
  } else if (mode == "tree") {
    return tree();
  } else if (mode == "graceful") {
    return graceful();
  } else if (mode == "stubborn") {
    return stubborn();
  } else if (mode == "leave-helper") {
    return leave_helper();
  } else if (mode == "exe-dir") {
    auto dir = zirorez::process::executable_dir();
    std::printf("%s\n", dir ? dir->c_str() : "<none>");
  } else {
    return 2;
  }
  return 0;
}
