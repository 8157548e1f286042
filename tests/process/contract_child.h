// The child program that the process-contract tests (process_contract_test.cpp)
// launch. Each platform's process test has a program of its own
// (child_helper.cpp, tests/windows/test_child.cpp) and defines what is
// declared here; both programs take these commands, the first argument
// picking what they do:
//
//   exit CODE   exits with CODE
//   echo        copies standard input to standard output until its end,
//               then writes "end of input"
//   stderr N    writes N bytes to standard error, then "done" to standard
//               output
//   sleep       waits until it is terminated
//
// It also holds what every process test reads a child's output with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process.h"

namespace zirorez::process::contract {

// The command that runs this platform's child program with `arguments`.
Command child(std::vector<std::string> arguments);

// The exit code that `wait` gives for a child that `terminate` ended: 1 on
// Windows, 128 + SIGKILL on POSIX.
extern const int terminated_exit_code;

// What `pipe` gives until its end; a failed read fails the test and ends
// the reading.
inline std::string read_all(PipeReader& pipe) {
  std::string data;
  char buffer[4096];
  while (true) {
    auto count = pipe.read(buffer);
    if (!count) {
      ADD_FAILURE() << "read failed: " << count.error().text;
      break;
    }
    if (count.value() == 0) break;
    data.append(buffer, count.value());
  }
  return data;
}

}  // namespace zirorez::process::contract
