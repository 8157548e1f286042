#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "status/backend.h"
#include "status/status.h"
#include "supervisor/backend_slot.h"
#include "supervisor/line_classifier.h"
#include "supervisor/supervisor.h"
#include "supervisor/white_space.h"
#include "url/url.h"

namespace zirorez::supervisor {
namespace {

constexpr std::size_t read_size = 8192;

constexpr std::string_view not_an_address = "The backend gave an address that is not one.";
constexpr std::string_view not_loopback = "The backend is not on this Mac's loopback address.";
constexpr std::string_view stopped_while_starting = "The backend stopped while starting.";

// Only plain http on 127.0.0.1 is taken, compared after the parser's
// normalisation: "HTTP://127.1" passes; localhost and [::1] do not.
bool is_loopback_http(const url::Url& address) {
  return address.scheme() == "http" && address.serialized_host() == "127.0.0.1";
}

// The origin is recorded before the navigation is asked for, so the
// navigation hook admits it. Returns whether reading goes on.
bool act_on_ready(const desktop::AppHandle& app, std::string_view rest) {
  const std::optional<url::Url> address = url::parse(trim_white_space(rest));
  if (!address) {
    status::show_failure(app, not_an_address);
    return false;
  }
  if (!is_loopback_http(*address)) {
    status::show_failure(app, not_loopback);
    return false;
  }
  std::string origin = address->origin();
  if (!status::record_backend_origin(origin) && status::backend_origin() != origin) {
    // The policy would refuse it, and the request alone would cancel the
    // first page's load and leave the window blank.
    return true;
  }
  show_backend_page(app, *address);
  return true;
}

bool act_on_line(const desktop::AppHandle& app, const MarkedLine& line, std::uint64_t run) {
  // A backend of a run before (stopped for a start again) has no say.
  if (status::backend_run() != run) return false;
  if (line.kind == LineKind::ready) return act_on_ready(app, line.rest);
  status::show_failure(app, line.rest);
  return false;
}

// Whether the backend has ended with all it wrote read: its output can
// hold nothing more of its own.
bool backend_done(const process::PipeReader& output, const process::ExitWatch* backend_end) {
  if (backend_end == nullptr) return false;
  const Result<process::PipeState> state = output.await(*backend_end);
  return state.ok() && state.value() == process::PipeState::writer_ended;
}

}  // namespace

void run_handshake(const desktop::AppHandle& app, process::PipeReader output,
                   const process::ExitWatch* backend_end) {
  LineClassifier reader;
  std::array<char, read_size> buffer{};
  const std::uint64_t run = status::backend_run();
  const auto on_line = [&app, run](const MarkedLine& line) { return act_on_line(app, line, run); };
  ReadOutcome outcome = ReadOutcome::more;
  bool output_ended = false;
  // Reading goes on after the ready line for as long as the backend writes,
  // so the backend never blocks on a full pipe.
  while (outcome == ReadOutcome::more) {
    if (backend_done(output, backend_end)) {
      // A last line without its line feed counts, as at the output's end.
      outcome = reader.finish(on_line);
      break;
    }
    const Result<std::size_t> count = output.read(std::span<char>(buffer));
    if (!count.ok() || count.value() == 0) {
      output_ended = true;
      outcome = reader.finish(on_line);
      break;
    }
    outcome = reader.feed(std::string_view(buffer.data(), count.value()), on_line);
  }
  // Said before the rest is read, which may take the backend's whole life.
  if (outcome != ReadOutcome::stopped && status::backend_run() == run &&
      !status::backend_origin()) {
    status::show_failure(app, stopped_while_starting);
  }
  // Once the handshake has stopped acting on lines, the rest of the output
  // is read to its end and thrown away, in the same buffer: a backend that
  // goes on logging (an odd byte in a file name, say) must not find its
  // output closed, which would fail its writes or end it by SIGPIPE.
  if (!output_ended) process::discard_to_end(output, std::span<char>(buffer));
  output.close();
}

}  // namespace zirorez::supervisor
