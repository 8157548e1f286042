#include "backend_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "status/status.h"
#include "status/testing.h"
#include "supervisor/supervisor.h"
#include "supervisor/testing.h"

namespace zirorez::testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zirorez-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + fake::default_wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool wait_for_file(const std::filesystem::path& path) {
  // The writer may still be filling it: wait for the end of its line.
  return wait_until(
      [&path] { return std::filesystem::exists(path) && read_file(path).ends_with('\n'); });
}

ScopedVariable::ScopedVariable(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedVariable::~ScopedVariable() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

bool process_exists(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

bool end_supervisor_threads(std::shared_ptr<fake::FakeApp> app) {
  // The stop ends the backend, and with it its output, so the handshake
  // and the watcher come to their end; a supervisor that has not launched
  // yet launches nothing any more.
  supervisor::stop_backend();
  const std::weak_ptr<fake::FakeApp> held = std::exchange(app, nullptr);
  return wait_until([&held] { return held.expired(); });
}

void SupervisorTest::SetUp() {
  supervisor::testing::reset_process_state();
  status::testing::forget_failure();
  app_ = fake::make_app();
  desktop::WindowOptions options;
  options.label = std::string(status::main_label);
  ASSERT_TRUE(app_->create_window(std::move(options)).ok());
  window_ = app_->window(status::main_label);
  supervisor::main_window_made(app_);
  // No test reaches for a default backend unless it names a folder.
  variable_.emplace(std::string(supervisor::backend_variable), std::nullopt);
}

void SupervisorTest::TearDown() {
  supervisor::testing::reset_process_state();
  status::testing::forget_failure();
}

std::string script_backend(const std::filesystem::path& folder, std::string_view body) {
  return "/bin/sh " + write_script(folder / "backend.sh", body).string();
}

void SupervisorTest::supervise_script(std::string_view body) {
  variable_.reset();
  variable_.emplace(std::string(supervisor::backend_variable), script_backend(dir_.path(), body));
  supervisor::supervise_backend(app_);
}

void SupervisorTest::supervise_output(std::string_view output) {
  const auto file = dir_.path() / "output.bin";
  write_file(file, output);
  // It runs on after its output, so that only the handshake is seen here,
  // not the backend's end; the test's end stops it.
  supervise_script("cat '" + file.string() + "'\nexec >&-\nexec sleep 600");
}

std::vector<std::string> SupervisorTest::shown() const {
  // A failure script is the fixed head, a JSON string literal, a semicolon.
  const std::string head = status::failure_script("");
  const std::string_view prefix = std::string_view(head).substr(0, head.size() - 3);
  std::vector<std::string> texts;
  for (const auto& script : window_->scripts()) {
    if (!script.starts_with(prefix) || !script.ends_with(';')) {
      texts.push_back("(not a failure script) " + script);
      continue;
    }
    const std::string_view literal =
        std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - 1);
    texts.push_back(nlohmann::json::parse(literal).get<std::string>());
  }
  return texts;
}

std::vector<std::string> SupervisorTest::navigations() const {
  std::vector<std::string> hrefs;
  for (const auto& target : window_->navigations()) hrefs.push_back(target.href());
  return hrefs;
}

}  // namespace zirorez::testing_support
