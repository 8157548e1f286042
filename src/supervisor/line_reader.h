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

class LineReader {
 public:
  // Takes the next bytes of the output. Calls `on_line(const MarkedLine&)`
  // for each complete ready or failure line, which returns false to stop.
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

  void take(std::string_view piece);
  void decide(std::string_view& piece);
  void validate(std::string_view piece);
  template <typename OnLine>
  ReadOutcome end_line(bool with_line_feed, OnLine&& on_line);

  Mode mode_ = Mode::undecided;
  std::string line_;  // the line while it is, or may become, a marked line
  bool started_ = false;
  bool invalid_ = false;
  utf8::Validator validator_;
};

// ------------------------------------------------------------------------

template <typename OnLine>
ReadOutcome LineReader::feed(std::string_view bytes, OnLine&& on_line) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr) {
      take(bytes);
      break;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    take(bytes.substr(0, length));
    bytes.remove_prefix(length + 1);
    const ReadOutcome outcome = end_line(true, on_line);
    if (outcome != ReadOutcome::more) return outcome;
  }
  return ReadOutcome::more;
}

template <typename OnLine>
ReadOutcome LineReader::finish(OnLine&& on_line) {
  if (!started_) return ReadOutcome::more;
  return end_line(false, on_line);
}

template <typename OnLine>
ReadOutcome LineReader::end_line(bool with_line_feed, OnLine&& on_line) {
  ReadOutcome outcome = ReadOutcome::more;
  if (invalid_ || !validator_.complete()) {
    outcome = ReadOutcome::invalid;
  } else if (mode_ == Mode::ready || mode_ == Mode::failed) {
    const LineKind kind = mode_ == Mode::ready ? LineKind::ready : LineKind::failed;
    std::string_view rest(line_);
    rest.remove_prefix(kind == LineKind::ready ? ready_marker.size() : failed_marker.size());
    if (with_line_feed && rest.ends_with('\r')) rest.remove_suffix(1);
    if (!on_line(MarkedLine{kind, rest})) outcome = ReadOutcome::stopped;
  }
  mode_ = Mode::undecided;
  line_.clear();
  // A long marked line does not keep its buffer for the rest of the run.
  if (line_.capacity() > 65536) line_.shrink_to_fit();
  started_ = false;
  invalid_ = false;
  validator_.reset();
  return outcome;
}

}  // namespace zirorez::supervisor
