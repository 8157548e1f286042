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
#pragma once

#include <string>
#include <vector>

#include "process/process.h"

namespace zirorez::process::contract {

// The command that runs this platform's child program with `arguments`.
Command child(std::vector<std::string> arguments);

// The exit code that `wait` gives for a child that `terminate` ended: 1 on
// Windows, 128 + SIGKILL on POSIX.
extern const int terminated_exit_code;

}  // namespace zirorez::process::contract
