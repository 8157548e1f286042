// What the supervisor's tests share: temporary folders, small backends as
// shell scripts, the ZIROREZ_BACKEND variable, and a fresh supervisor state
// with a fake application and its main window for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_desktop.h"

namespace zirorez::testing_support {

// What the start page says of a backend whose handshake went wrong.
inline constexpr std::string_view not_one = "The backend gave an address that is not one.";
inline constexpr std::string_view not_loopback =
    "The backend is not on this Mac's loopback address.";
inline constexpr std::string_view stopped = "The backend stopped while starting.";

// A fresh folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
// A "#!/bin/sh" script with `body`, executable.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);
// The ZIROREZ_BACKEND value that runs a shell script with `body`, written
// as backend.sh in `folder`.
std::string script_backend(const std::filesystem::path& folder, std::string_view body);
std::string read_file(const std::filesystem::path& path);
// Waits until `done` answers true, up to fake::default_wait (a bound on a
// hang only); returns whether it did.
bool wait_until(const std::function<bool()>& done);
// Waits until `path` exists, up to fake::default_wait.
bool wait_for_file(const std::filesystem::path& path);

// Sets (or, with absent, unsets) an environment variable for its scope.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, std::optional<std::string> value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Whether a process with this id exists (a zombie counts).
bool process_exists(long pid);

// Ends a case whose supervisor ran on threads of its own, as setup_shell
// starts it: stops the backend, then waits until every such thread has let
// go of `app` (the supervisor and the backend's watcher each hold it to
// their end). Only then may the process-wide state be reset for the next
// case: a thread that outlived its case would launch the next case's
// ZIROREZ_BACKEND into a revived slot, or keep its failure for the next
// case's start page. Returns whether they all ended within
// fake::default_wait (a bound on a hang only).
[[nodiscard]] bool end_supervisor_threads(std::shared_ptr<fake::FakeApp> app);

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the supervisor on this thread with ZIROREZ_BACKEND naming a shell
  // script with `body`; returns when the handshake has ended.
  void supervise_script(std::string_view body);
  // A script whose standard output is exactly `output`, and which then
  // closes it and runs on until the test ends.
  void supervise_output(std::string_view output);

  // The failure scripts the main window received, as the texts shown.
  std::vector<std::string> shown() const;
  // The navigations the main window received, as their serializations.
  std::vector<std::string> navigations() const;

  TempDir dir_;
  std::shared_ptr<fake::FakeApp> app_;
  std::shared_ptr<fake::FakeWindow> window_;
  std::optional<ScopedVariable> variable_;
};

}  // namespace zirorez::testing_support
