#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/path_text.h"
#include "config/identity.h"
#include "page/page.h"
#include "process/process.h"
#include "status/status.h"
#include "supervisor/backend_slot.h"
#include "supervisor/supervisor.h"
#include "supervisor/white_space.h"

namespace zirorez::supervisor {
namespace {

constexpr std::size_t drain_size = 4096;

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

Result<process::Command> command_from_variable(std::string_view value) {
  std::vector<std::string> words = split_at_white_space(value);
  if (words.empty()) return Error{std::string(backend_variable) + " is empty"};
  process::Command command{path_from_utf8(words.front()), {}};
  command.arguments.assign(std::make_move_iterator(words.begin() + 1),
                           std::make_move_iterator(words.end()));
  return command;
}

// The backend shipped with the application, in `folder`, the program's
// own. Anything at its path passes, a folder too: the launch then says
// what is wrong with it.
Result<process::Command> default_command(const Result<std::filesystem::path>& folder) {
  if (!folder.ok()) return folder.error();
  std::filesystem::path program = folder.value() / "backend";
  program /= ZIROREZ_BACKEND_NAME + std::string(process::executable_suffix());
  std::error_code error;
  (void)std::filesystem::status(program, error);
  if (error) {
    return Error{"The app's backend is missing (" + path_text(program) +
                 "). Reinstall " ZIROREZ_PRODUCT_NAME "."};
  }
  return process::Command{std::move(program), {}};
}

// What to run, with the program's folder given.
Result<process::Command> choose_backend_in(const Result<std::filesystem::path>& folder) {
  // A value that is not valid Unicode reads as absent.
  if (const std::optional<std::string> value = process::environment_variable(backend_variable)) {
    return command_from_variable(*value);
  }
  return default_command(folder);
}

// Reads the backend's error output and throws it away, so that the backend
// never blocks on a full pipe; ends when the backend closes it.
void drain(process::PipeReader pipe) {
  std::array<char, drain_size> buffer{};
  process::discard_to_end(pipe, std::span<char>(buffer));
  pipe.close();
}

// If no thread can be had, the pipe is closed instead: a backend that
// writes to its error output then fails visibly rather than hanging.
void start_drain(process::PipeReader pipe) {
  try {
    std::thread(drain, std::move(pipe)).detach();
  } catch (const std::system_error&) {
  }
}

// What a launch leaves for the rest of the supervision: the running
// backend's output and its exit watch, or the failure to show. Absent
// output with no failure: the exit came first, and there is nothing to do.
struct Launch {
  std::optional<std::string> failure;
  process::PipeReader output;
  std::optional<process::ExitWatch> exit_watch;
  // The handshake's own watch of the backend's end.
  std::optional<process::ExitWatch> output_watch;
  std::uint64_t number = 0;
};

// The half of the supervision that needs no application: starts the
// backend, stores it in the slot and drains its error output.
Launch launch(const Result<process::Command>& command, const Spawn& spawn) {
  Launch result;
  if (!command.ok()) {
    result.failure = command.error().text;
    return result;
  }
  // An exit that comes while the backend is starting waits for the launch
  // and then stops what it started; after the exit nothing is launched.
  if (!begin_launch()) return result;
  process::Command backend = command.value();
  backend.stop_grace = backend_stop_grace;
  Result<process::Child> launched = spawn(backend);
  if (!launched.ok()) {
    end_launch();
    result.failure = "The backend did not start: " + launched.error().text;
    return result;
  }
  process::Child& child = launched.value();
  process::PipeReader output = std::move(child.stdout_pipe);
  process::PipeReader errors = std::move(child.stderr_pipe);
  // Stored before a byte is read, so that the exit stops the backend
  // whatever the handshake's outcome. When the exit came first, the backend
  // has already been stopped and there is nothing left to watch.
  // Taken before the process moves into the slot; the watch is the
  // watcher's own, so it never touches the record but to reap it.
  Result<process::ExitWatch> exit_watch = child.process.watch();
  Result<process::ExitWatch> output_watch = child.process.watch();
  const std::optional<std::uint64_t> number =
      store_backend({std::move(child.process), std::move(child.stdin_pipe)});
  if (!number) return result;
  result.number = *number;
  if (exit_watch.ok()) result.exit_watch = std::move(exit_watch.value());
  if (output_watch.ok()) result.output_watch = std::move(output_watch.value());
  if (errors.is_open()) start_drain(std::move(errors));
  if (!output.is_open()) {
    result.failure = "The backend has no output.";
    return result;
  }
  result.output = std::move(output);
  return result;
}

// The other half, once the application exists: watches the backend and
// reads its handshake, or shows why there is none.
void follow(const desktop::AppHandle& app, Launch launched) {
  // Without a watch (no process file descriptors), a backend that ends by
  // itself goes unnoticed until exit, as its output's end says nothing.
  if (launched.exit_watch) start_watch(app, std::move(*launched.exit_watch), launched.number);
  if (launched.failure) {
    status::show_failure(app, *launched.failure);
    return;
  }
  if (launched.output.is_open()) {
    run_handshake(app, std::move(launched.output),
                  launched.output_watch ? &*launched.output_watch : nullptr);
  }
}

// The launch made before the application existed, for the supervisor
// thread to take. Written on the main thread before that thread starts,
// taken by it once: the thread's start orders the two.
std::optional<Launch>& early_launch() {
  static std::optional<Launch> early;
  return early;
}

}  // namespace

Result<process::Command> choose_backend(const desktop::AppHandle& app) {
  return choose_backend_in(app->executable_dir());
}

void launch_backend_early() {
  Result<std::filesystem::path> folder = Error{"unknown path"};
  if (std::optional<std::filesystem::path> found = process::executable_dir()) folder = *found;
  early_launch() = launch(choose_backend_in(folder), process::spawn);
}

void supervise_backend(desktop::AppHandle app) {
  if (std::optional<Launch>& early = early_launch()) {
    Launch launched = std::move(*early);
    early.reset();
    follow(app, std::move(launched));
    return;
  }
  supervise_backend_spawned_by(std::move(app), process::spawn);
}

void supervise_backend_spawned_by(desktop::AppHandle app, const Spawn& spawn) {
  follow(app, launch(choose_backend(app), spawn));
}

void start_backend_again(const desktop::AppHandle& app) {
  std::optional<BackendRecord> retired;
  if (!retire_backend(retired)) return;
  (void)status::begin_backend_run();
  // The start page is asked for before the new supervisor can ask for the
  // backend's page, so that the window goes there in this order.
  if (const std::shared_ptr<desktop::Window> window = app->get_window(status::main_label)) {
    (void)window->set_allowed_addresses(
        page::main_page_addresses(app->asset_serving(), std::nullopt));
    if (const auto start_page = page::start_page_address(app->asset_serving())) {
      (void)window->navigate(*start_page);
    }
  }
  // The old backend is stopped on the new supervisor's thread, before the
  // new one is launched: it may take its grace to end, and the window goes
  // on meanwhile.
  try {
    std::thread([app, retired = std::move(retired)]() mutable {
      if (retired) stop_retired(*retired);
      supervise_backend(app);
    }).detach();
  } catch (const std::system_error&) {
    status::show_failure(app, "The backend could not be started again.");
  }
}

}  // namespace zirorez::supervisor
