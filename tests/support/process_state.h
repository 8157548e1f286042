// What Linux says of a process in /proc/<pid>/stat: its state, its parent
// and its name. For tests that look at the processes the program starts.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zirorez::test_support {

struct ProcessState {
  char state = '?';  // 'R', 'S', ..., 'Z' for a process that has ended unreaped
  pid_t parent = 0;
  std::string name;  // as the kernel keeps it: at most 15 bytes
};

// The process `pid`, or none when there is no such process.
inline std::optional<ProcessState> process_state(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold spaces and parentheses,
  // so it ends at the last ')'.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessState found;
  found.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  if (!(rest >> found.state >> found.parent)) return std::nullopt;
  return found;
}

// Every process's id, as /proc lists them.
inline std::vector<pid_t> process_ids() {
  std::vector<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return ids;
}

// Whether `pid` is a process that has not ended; a zombie has ended.
inline bool is_running(long pid) {
  const auto found = process_state(pid);
  return found && found->state != 'Z';
}

// Whether `pid` has ended but has not been reaped yet.
inline bool is_zombie(long pid) {
  const auto found = process_state(pid);
  return found && found->state == 'Z';
}

}  // namespace zirorez::test_support
