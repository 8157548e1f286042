#include <atomic>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "bridge/base64.h"
#include "bridge/bridge.h"
#include "bridge/collected.h"
#include "status/backend.h"
#include "status/status.h"

namespace zirorez::bridge {
namespace {

constexpr std::string_view default_name = "document";

// File bytes in one evaluation, at most: the piece size's worth of Base64.
constexpr std::size_t piece_bytes = hand_off_piece_size / 4 * 3;
static_assert(hand_off_piece_size % 4 == 0);

// Bytes whose Base64 text fits in `room` characters, padding included.
constexpr std::size_t bytes_for(std::size_t room) { return room / 4 * 3; }

// Every hand-off of this process has a receiver of its own.
std::atomic<unsigned long> hand_offs{0};

// A launch file that can be handed off, with its name and type as the page
// script holds them.
struct Launch {
  std::filesystem::path path;
  std::string name;  // quoted
  std::string type;  // quoted
};

// The name the page sees: the path's last component by the same rule as a
// download's suggested name, so that "report.pdf\." on Windows (the file
// report.pdf) is named "report.pdf", not ".".
std::string file_name_of(const std::filesystem::path& path) {
  const auto name = final_component(path);
  return name ? path_text(*name) : std::string(default_name);
}

// The file at `path` when it is a regular file (links followed) of at most
// the largest size handed off.
std::optional<Launch> examine(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > max_launch_file_size) return std::nullopt;
  return Launch{path, status::quote_for_script(file_name_of(path)),
                status::quote_for_script(media_type_for(path))};
}

}  // namespace

struct HandOffPieces::State {
  std::vector<Launch> launches;
  std::string key;  // the receiver's name, quoted
  std::size_t next_launch = 0;
  bool started = false;
  bool finished = false;
  // The file being read, and how much of it has been read.
  std::ifstream file;
  std::uintmax_t read = 0;
  std::string buffer;

  // Opens the next launch file; false when it cannot be opened.
  bool open_next();
  // Appends to `script` the steps for up to `room` more characters of
  // Base64 of the current file, and its end once reached; returns the
  // characters used.
  std::size_t read_into(std::string& script, std::size_t room);
};

bool HandOffPieces::State::open_next() {
  file = std::ifstream();
  // Unbuffered: each piece goes from the system straight into `buffer`.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(launches[next_launch++].path, std::ios::binary);
  read = 0;
  return file.is_open();
}

std::size_t HandOffPieces::State::read_into(std::string& script, std::size_t room) {
  const Launch& launch = launches[next_launch - 1];
  const std::size_t wanted = bytes_for(room);
  if (buffer.size() < wanted) buffer.resize(piece_bytes);
  file.read(buffer.data(), static_cast<std::streamsize>(wanted));
  const auto got = static_cast<std::size_t>(file.gcount());
  read += got;
  // Unreadable, or grown past the largest size: what the page has of it goes.
  if (file.bad() || (!file && !file.eof()) || read > max_launch_file_size) {
    file.close();
    script += "r.d();";
    return base64::encoded_size(got);
  }
  if (got > 0) {
    script += "r.a(\"";
    append_base64(script, std::string_view(buffer.data(), got));
    script += "\");";
  }
  if (file.eof()) {
    file.close();
    script += "r.f(";
    script += launch.name;
    script += ',';
    script += launch.type;
    script += ");";
  }
  return base64::encoded_size(got);
}

HandOffPieces::HandOffPieces(const std::vector<std::filesystem::path>& paths)
    : state_(std::make_unique<State>()) {
  for (const auto& path : paths) {
    if (auto launch = examine(path)) state_->launches.push_back(std::move(*launch));
  }
  state_->key = status::quote_for_script("zirorezHandOff" + std::to_string(++hand_offs));
}

HandOffPieces::~HandOffPieces() = default;

bool HandOffPieces::empty() const { return state_->launches.empty(); }

std::optional<std::string> HandOffPieces::next() {
  State& s = *state_;
  if (s.finished || s.launches.empty()) return std::nullopt;
  std::string script;
  script.reserve(hand_off_piece_size + hand_off_receiver.size() + 256);
  script += "(function(){var key=" + s.key + ";";
  if (!s.started) {
    script += hand_off_receiver;
    s.started = true;
  } else {
    script += "var r=window[key];if(!r)return false;";
  }
  // Base64 characters left in this evaluation.
  std::size_t room = hand_off_piece_size;
  for (;;) {
    if (!s.file.is_open()) {
      if (s.next_launch == s.launches.size()) {
        script += "r.g();";
        s.finished = true;
        break;
      }
      if (bytes_for(room) == 0) break;
      if (!s.open_next()) continue;
    }
    if (bytes_for(room) == 0) break;
    room -= s.read_into(script, room);
  }
  script += "return true;})()";
  return script;
}

std::string HandOffPieces::abandon() const {
  return "(function(){delete window[" + state_->key + "];return true;})()";
}

namespace {

// One hand-off on its way to the page. While the page runs one evaluation,
// the next is read and encoded, so that the page need not wait for it once
// it has answered: the program holds two pieces at most.
struct Delivery {
  explicit Delivery(const std::vector<std::filesystem::path>& paths) : pieces(paths) {}
  HandOffPieces pieces;
  // The evaluation to send once the page has answered the one it runs;
  // absent after the last.
  std::optional<std::string> ready;
  // There was no memory for the next evaluation: the hand-off is given up
  // once the page has answered the one it runs.
  bool out_of_memory = false;
};

// Reads and encodes the delivery's next evaluation.
void prepare(Delivery& delivery) {
  try {
    delivery.ready = delivery.pieces.next();
  } catch (const std::bad_alloc&) {
    delivery.ready.reset();
    delivery.out_of_memory = true;
  } catch (const std::length_error&) {
    delivery.ready.reset();
    delivery.out_of_memory = true;
  }
}

void send_next(desktop::Window& window, const std::shared_ptr<Delivery>& delivery);

// Goes on with the hand-off after the page has answered an evaluation.
void piece_done(desktop::Window& window, const std::shared_ptr<Delivery>& delivery,
                const std::optional<std::string>& value) {
  // The page has gone: it has no receiver, and nothing more is sent.
  if (value == "false") return;
  // The piece did not run (it threw, or the webview could not run it), or
  // the next could not be made: what the page has is incomplete, so this
  // hand-off ends here, and the page is told to let go of what it has.
  if (value != "true" || delivery->out_of_memory) {
    (void)window.eval(delivery->pieces.abandon());
    return;
  }
  send_next(window, delivery);
}

// Sends the evaluation that is ready, and prepares the one after while the
// page runs it; the next is sent once the page has answered, and so on.
// The hand-off lives in the completion callbacks: a window that closes
// drops them, and the files with them.
void send_next(desktop::Window& window, const std::shared_ptr<Delivery>& delivery) {
  if (!delivery->ready) return;
  std::string script = std::move(*delivery->ready);
  delivery->ready.reset();
  // Not delivered: the window has closed.
  if (!window.eval_then(std::move(script),
                        [delivery](desktop::Window& target, std::optional<std::string> value) {
                          piece_done(target, delivery, value);
                        })) {
    return;
  }
  prepare(*delivery);
}

}  // namespace

void hand_off_files(desktop::Window& window, std::vector<std::filesystem::path> paths) {
  auto delivery = std::make_shared<Delivery>(paths);
  if (delivery->pieces.empty()) return;
  prepare(*delivery);
  if (delivery->out_of_memory) {
    (void)window.eval(delivery->pieces.abandon());
    return;
  }
  send_next(window, delivery);
}

void hand_off_launch_files(desktop::Window& window, const url::Url& page,
                           desktop::LoadEvent event) {
  if (event != desktop::LoadEvent::finished) return;
  if (page.scheme() != "http") return;
  const auto backend = status::backend_origin();
  if (!backend || page.origin() != *backend) return;
  // Only the first finished load of the backend's page takes the list;
  // what arrives later goes to the page on its own (receive_files).
  if (!mark_backend_page_shown()) return;
  // Files that later launches handed over meanwhile go with them.
  queue_collected_files();
  hand_off_files(window, take_pending_files());
}

}  // namespace zirorez::bridge
