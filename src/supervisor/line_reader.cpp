#include "supervisor/line_reader.h"

#include <cstdint>

namespace zirorez::supervisor {
namespace {

// How many bytes at the start of `bytes` are ASCII, eight at a time: log
// output is mostly ASCII, and this keeps the check as fast as the pipe.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  while (i + 8 <= bytes.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & high_bits) != 0) break;
    i += 8;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

// How many bytes at the start of `bytes` are not ASCII; at least one.
std::size_t non_ascii_prefix(std::string_view bytes) {
  std::size_t i = 1;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80) ++i;
  return i;
}

}  // namespace

void LineReader::take(std::string_view piece) {
  if (piece.empty()) return;
  started_ = true;
  validate(piece);
  if (mode_ == Mode::undecided) decide(piece);
  if (mode_ == Mode::ready || mode_ == Mode::failed) line_.append(piece);
}

// Keeps the line's first bytes until they make a marker or can no longer
// make one. The ready marker is tested first.
void LineReader::decide(std::string_view& piece) {
  while (!piece.empty() && mode_ == Mode::undecided) {
    line_.push_back(piece.front());
    piece.remove_prefix(1);
    if (line_ == ready_marker) {
      mode_ = Mode::ready;
    } else if (line_ == failed_marker) {
      mode_ = Mode::failed;
    } else if (!ready_marker.starts_with(line_) && !failed_marker.starts_with(line_)) {
      mode_ = Mode::ignored;
      line_.clear();
    }
  }
}

void LineReader::validate(std::string_view piece) {
  while (!piece.empty() && !invalid_) {
    // ASCII changes nothing while no multi-byte character is open.
    if (validator_.complete()) {
      piece.remove_prefix(ascii_prefix(piece));
      if (piece.empty()) return;
    }
    const std::size_t length = non_ascii_prefix(piece);
    if (!validator_.feed(piece.substr(0, length))) invalid_ = true;
    piece.remove_prefix(length);
  }
}

}  // namespace zirorez::supervisor
