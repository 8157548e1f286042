// Splits the backend's standard output into lines and picks out the ready
// and failure lines. Private to the supervisor.
//
// Memory stays bounded by what matters: a line is kept only while its first
// bytes can still make it a ready or failure line. Any other line is checked
// for valid UTF-8 as its bytes stream past and then dropped, so a backend
// that logs without end, with or without line breaks, costs no memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "supervisor/supervisor.h"

namespace zirorez::supervisor {

enum class LineKind { ready, failed };

// A ready or failure line: `rest` is what follows the marker, with the CR of
// a CR LF line end removed.
struct MarkedLine {
  LineKind kind;
  std::string_view rest;
};

enum class ReadOutcome {
  more,     // every line so far was taken; feed the next bytes
  invalid,  // a line was not valid UTF-8; reading ends
  stopped,  // the line handler asked to stop
};

class LineClassifier {
 public:
  // Takes the next bytes of the output. Calls `on_line(const MarkedLine&)`
  // for each complete ready or failure line, in order, which returns false
  // to stop. A line that is not valid UTF-8 ends the reading once its LF
  // has come; the lines before it are all taken.
  template <typename OnLine>
  ReadOutcome feed(std::string_view bytes, OnLine&& on_line);

  // The output has ended: a last line without its LF still counts if it
  // has at least one byte.
  template <typename OnLine>
  ReadOutcome finish(OnLine&& on_line);

  // The bytes of the current line held in memory (its buffer's capacity).
  std::size_t held_bytes() const { return line_.capacity(); }

 private:
  enum class Mode { undecided, ready, failed, ignored };

  // Both markers begin with this byte; a line that begins otherwise is
  // dropped without a look at the rest.
  static constexpr char marker_start = 'Z';
  static_assert(ready_marker[0] == marker_start && failed_marker[0] == marker_start);

  std::size_t skip_ignored(std::string_view bytes, std::size_t at);
  bool next_line_may_be_marked(std::string_view bytes, std::size_t line_feed);
  std::size_t validate_run(std::string_view bytes, std::size_t at);
  std::size_t valid_prefix(std::string_view bytes);
  void take(std::string_view piece);
  void start_next_line();
  template <typename OnLine>
  ReadOutcome end_line(bool with_line_feed, OnLine&& on_line);

  Mode mode_ = Mode::undecided;
  std::string line_;  // the line while it is, or may become, a marked line
  bool started_ = false;
  // The current line holds a byte that is not UTF-8; reading ends at its LF.
  bool invalid_ = false;
  // Runs across lines: the LF is ASCII, so a character left open at a line
  // end is an error in that line, as it should be.
  utf8::Validator validator_;
};

// ------------------------------------------------------------------------

template <typename OnLine>
ReadOutcome LineClassifier::feed(std::string_view bytes, OnLine&& on_line) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (invalid_) {
      // A bad line counts once it has ended.
      const bool ended = std::memchr(bytes.data() + at, '\n', bytes.size() - at) != nullptr;
      return ended ? ReadOutcome::invalid : ReadOutcome::more;
    }
    if (validator_.complete() &&
        (mode_ == Mode::ignored || (!started_ && bytes[at] != marker_start))) {
      at = skip_ignored(bytes, at);
      continue;
    }
    // A line that may be, or is, a marked one; or a character cut by the
    // end of the last read.
    const void* found = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    const std::size_t end =
        found == nullptr ? bytes.size()
                         : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    const std::string_view piece = bytes.substr(at, end - at);
    const std::size_t good = valid_prefix(piece);
    take(piece.substr(0, good));
    at += good;
    if (invalid_ || found == nullptr) continue;
    if (!validator_.complete()) return ReadOutcome::invalid;  // a character cut by the LF
    at = end + 1;
    const ReadOutcome outcome = end_line(true, on_line);
    if (outcome != ReadOutcome::more) return outcome;
  }
  return ReadOutcome::more;
}

template <typename OnLine>
ReadOutcome LineClassifier::finish(OnLine&& on_line) {
  if (invalid_) return ReadOutcome::invalid;
  if (!started_) return ReadOutcome::more;
  if (!validator_.complete()) return ReadOutcome::invalid;  // cut off inside a character
  return end_line(false, on_line);
}

template <typename OnLine>
ReadOutcome LineClassifier::end_line(bool with_line_feed, OnLine&& on_line) {
  ReadOutcome outcome = ReadOutcome::more;
  if (mode_ == Mode::ready || mode_ == Mode::failed) {
    const LineKind kind = mode_ == Mode::ready ? LineKind::ready : LineKind::failed;
    std::string_view rest(line_);
    rest.remove_prefix(kind == LineKind::ready ? ready_marker.size() : failed_marker.size());
    if (with_line_feed && rest.ends_with('\r')) rest.remove_suffix(1);
    if (!on_line(MarkedLine{kind, rest})) outcome = ReadOutcome::stopped;
  }
  start_next_line();
  return outcome;
}

}  // namespace zirorez::supervisor
