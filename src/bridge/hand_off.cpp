#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/path_text.h"
#include "bridge/base64.h"
#include "bridge/bridge.h"
#include "bridge/collected.h"
#include "bridge/launch_file.h"
#include "bridge/readers.h"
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
  LaunchFile file;
  std::uintmax_t read = 0;
  std::string buffer;

  // Opens the next launch file; false when it is not read (see LaunchFile).
  bool open_next();
  // Reads up to `wanted` bytes into `buffer`: how many, and whether the
  // file has ended; absent when reading failed.
  std::optional<std::pair<std::size_t, bool>> fill(std::size_t wanted);
  // Appends to `script` the steps for up to `room` more characters of
  // Base64 of the current file, and its end once reached; returns the
  // characters used.
  std::size_t read_into(std::string& script, std::size_t room);
};

bool HandOffPieces::State::open_next() {
  read = 0;
  // What was examined may have been replaced since: the open file is
  // checked again.
  return file.open(launches[next_launch++].path) == LaunchFileCheck::regular;
}

std::optional<std::pair<std::size_t, bool>> HandOffPieces::State::fill(std::size_t wanted) {
  // Each piece goes from the system straight into `buffer`.
  if (buffer.size() < wanted) buffer.resize(piece_bytes);
  std::size_t got = 0;
  while (got < wanted) {
    const auto more = file.read(buffer.data() + got, wanted - got);
    if (!more) return std::nullopt;
    if (*more == 0) return std::pair{got, true};
    got += *more;
  }
  return std::pair{got, false};
}

std::size_t HandOffPieces::State::read_into(std::string& script, std::size_t room) {
  const Launch& launch = launches[next_launch - 1];
  const auto filled = fill(bytes_for(room));
  const std::size_t got = filled ? filled->first : 0;
  const bool ended = filled && filled->second;
  read += got;
  // Unreadable, or grown past the largest size: what the page has of it goes.
  if (!filled || read > max_launch_file_size) {
    file.close();
    script += "r.d();";
    return base64::encoded_size(got);
  }
  if (got > 0) {
    script += "r.a(\"";
    append_base64(script, std::string_view(buffer.data(), got));
    script += "\");";
  }
  if (ended) {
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

// What became of the evaluation that the page was sent last.
enum class Answer {
  pending,    // the page has not answered yet
  go_on,      // it ran: the next may follow
  page_gone,  // the receiver was not there, or the window has closed
  failed,     // it did not run to its end
};

Answer answer_of(const std::optional<std::string>& value) {
  if (value == "true") return Answer::go_on;
  if (value == "false") return Answer::page_gone;
  return Answer::failed;
}

// One hand-off on its way to the page. Its files are examined, opened,
// read and encoded on a thread of its own, which sends each evaluation
// once the page has answered the one before: a file whose reading stalls
// (a network or user-space file system that hangs) holds up this hand-off
// and nothing else, and the event-loop thread never waits for a file. The
// thread is detached, so that one that stalls does not keep the process
// from ending. The answers come on the event-loop thread.
class Delivery {
 public:
  explicit Delivery(std::weak_ptr<desktop::Window> window) : window_(std::move(window)) {}

  // Sends `script`, to be answered through settle; false when the window
  // has gone. Reader thread.
  bool send(std::string script, const std::shared_ptr<Delivery>& self);
  // Asks the page to let go of what it has of this hand-off. Reader thread.
  void abandon(const HandOffPieces& pieces);
  // Waits for the page's answer to the evaluation sent last. Reader thread.
  Answer wait();
  // The page's answer. Any thread.
  void settle(Answer answer);

 private:
  std::weak_ptr<desktop::Window> window_;
  std::mutex mutex_;
  std::condition_variable answered_;
  Answer answer_ = Answer::pending;
  bool waiting_ = false;
};

// An evaluation's answer on its way back: settled once, by the page's
// answer, or as the window gone when the window drops it unanswered.
struct PieceAnswer {
  explicit PieceAnswer(std::shared_ptr<Delivery> to) : delivery(std::move(to)) {}
  PieceAnswer(const PieceAnswer&) = delete;
  PieceAnswer& operator=(const PieceAnswer&) = delete;
  ~PieceAnswer() {
    if (!given) delivery->settle(Answer::page_gone);
  }
  std::shared_ptr<Delivery> delivery;
  bool given = false;
};

bool Delivery::send(std::string script, const std::shared_ptr<Delivery>& self) {
  const std::shared_ptr<desktop::Window> window = window_.lock();
  if (!window) return false;
  auto answer = std::make_shared<PieceAnswer>(self);
  return window->eval_then(std::move(script),
                           [answer](desktop::Window& /*window*/, std::optional<std::string> value) {
                             answer->given = true;
                             answer->delivery->settle(answer_of(value));
                           });
}

void Delivery::abandon(const HandOffPieces& pieces) {
  if (const auto window = window_.lock()) (void)window->eval(pieces.abandon());
}

Answer Delivery::wait() {
  std::unique_lock lock(mutex_);
  if (answer_ == Answer::pending) {
    waiting_ = true;
    readers::idle();
    answered_.wait(lock, [this] { return answer_ != Answer::pending; });
  }
  return std::exchange(answer_, Answer::pending);
}

void Delivery::settle(Answer answer) {
  {
    const std::lock_guard lock(mutex_);
    // At work again from the moment its answer is there.
    if (std::exchange(waiting_, false)) readers::busy();
    answer_ = answer;
  }
  answered_.notify_one();
}

// The next evaluation, or absent after the last; `out_of_memory` says
// whether there was no memory to make it.
std::optional<std::string> next_of(HandOffPieces& pieces, bool& out_of_memory) {
  try {
    return pieces.next();
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::length_error&) {
    out_of_memory = true;
  }
  return std::nullopt;
}

// The reader thread's work: while the page runs one evaluation, the next
// is read and encoded, so that the page need not wait for it once it has
// answered, and the program holds two pieces at most.
void deliver(const std::shared_ptr<Delivery>& delivery,
             const std::vector<std::filesystem::path>& paths) {
  HandOffPieces pieces(paths);
  bool out_of_memory = false;
  std::optional<std::string> script = next_of(pieces, out_of_memory);
  if (out_of_memory) return delivery->abandon(pieces);
  while (script) {
    if (!delivery->send(std::move(*script), delivery)) return;
    script = next_of(pieces, out_of_memory);
    switch (delivery->wait()) {
      case Answer::pending:
      case Answer::go_on:
        break;
      // It has no receiver, and nothing more is sent.
      case Answer::page_gone:
        return;
      // What the page has is incomplete, so this hand-off ends here, and
      // the page is told to let go of what it has.
      case Answer::failed:
        return delivery->abandon(pieces);
    }
    if (out_of_memory) return delivery->abandon(pieces);
  }
}

}  // namespace

void hand_off_files(const std::shared_ptr<desktop::Window>& window,
                    std::vector<std::filesystem::path> paths) {
  if (!window || paths.empty()) return;
  auto delivery = std::make_shared<Delivery>(window);
  readers::busy();
  try {
    std::thread([delivery, paths = std::move(paths)] {
      deliver(delivery, paths);
      readers::idle();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to read them: the files are dropped, as unreadable ones
    // are, rather than read where they could hold up the window.
    readers::idle();
  }
}

void hand_off_launch_files(const desktop::AppHandle& app, const url::Url& page,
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
  std::vector<std::filesystem::path> files = take_pending_files();
  if (files.empty()) return;
  // Without the main window, the files are dropped.
  hand_off_files(app->get_window(status::main_label), std::move(files));
}

}  // namespace zirorez::bridge
