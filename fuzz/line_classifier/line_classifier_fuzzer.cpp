// libFuzzer target for the line classifier: the backend's output, cut into
// reads, must give the same marked lines, in the same reads, with the same
// outcome, as a plain reading of the same bytes one at a time; and a line
// that is not a marked one must not be kept.
//
// The input is a program: each step appends a piece to the output (a
// marker, a line end, a run of one byte up to 20000 long, or a few raw
// bytes) or ends the current read. A read is at most 8192 bytes, as the
// supervisor reads them; longer ones are cut there. The first step also
// chooses which marked line, if any, asks the reader to stop.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "supervisor/line_classifier.h"

namespace {

using namespace zirorez::supervisor;

constexpr std::size_t read_limit = 8192;
constexpr std::size_t output_limit = std::size_t{1} << 17;

struct Seen {
  LineKind kind;
  std::string rest;
  bool operator==(const Seen&) const = default;
};

// The protocol read one byte at a time, with nothing clever: a line ends
// at its LF and is then checked whole.
class PlainReader {
 public:
  explicit PlainReader(std::size_t stop_at) : stop_at_(stop_at) {}

  ReadOutcome feed(std::string_view bytes, std::vector<Seen>& seen) {
    for (const char byte : bytes) {
      if (byte != '\n') {
        line_.push_back(byte);
        continue;
      }
      const ReadOutcome outcome = end_line(true, seen);
      line_.clear();
      if (outcome != ReadOutcome::more) return outcome;
    }
    return ReadOutcome::more;
  }

  ReadOutcome finish(std::vector<Seen>& seen) {
    if (line_.empty()) return ReadOutcome::more;
    return end_line(false, seen);
  }

  // The length of the current line if it is a marked one so far.
  std::size_t marked_bytes() const {
    const std::string_view line(line_);
    return line.starts_with(ready_marker) || line.starts_with(failed_marker) ? line.size() : 0;
  }

 private:
  ReadOutcome end_line(bool with_line_feed, std::vector<Seen>& seen) {
    std::string_view line(line_);
    if (!zirorez::utf8::is_valid(line)) return ReadOutcome::invalid;
    if (with_line_feed && line.ends_with('\r')) line.remove_suffix(1);
    LineKind kind;
    if (line.starts_with(ready_marker)) {
      kind = LineKind::ready;
      line.remove_prefix(ready_marker.size());
    } else if (line.starts_with(failed_marker)) {
      kind = LineKind::failed;
      line.remove_prefix(failed_marker.size());
    } else {
      return ReadOutcome::more;
    }
    seen.push_back({kind, std::string(line)});
    return seen.size() == stop_at_ ? ReadOutcome::stopped : ReadOutcome::more;
  }

  std::size_t stop_at_;
  std::string line_;
};

[[noreturn]] void fail(const char* what, std::size_t read_index) {
  std::fprintf(stderr, "line classifier differs from the plain reading: %s (read %zu)\n", what,
               read_index);
  std::abort();
}

std::vector<std::string> make_reads(FuzzedDataProvider& input) {
  std::vector<std::string> reads(1);
  std::size_t total = 0;
  while (input.remaining_bytes() > 0 && total < output_limit) {
    std::string piece;
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        piece = ready_marker;
        break;
      case 1:
        piece = failed_marker;
        break;
      case 2:
        piece = "\n";
        break;
      case 3:
        piece = "\r\n";
        break;
      case 4: {
        const auto count = input.ConsumeIntegralInRange<std::size_t>(1, 20000);
        piece.assign(count, static_cast<char>(input.ConsumeIntegral<std::uint8_t>()));
        break;
      }
      case 5:
        reads.emplace_back();
        continue;
      default:
        piece = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(1, 16));
        break;
    }
    total += piece.size();
    while (!piece.empty()) {
      if (reads.back().size() == read_limit) reads.emplace_back();
      const std::size_t room = read_limit - reads.back().size();
      reads.back() += piece.substr(0, room);
      piece.erase(0, std::min(room, piece.size()));
    }
  }
  // A read of nothing is the end of the output, never a read.
  std::erase_if(reads, [](const std::string& read) { return read.empty(); });
  return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto stop_at = input.ConsumeIntegralInRange<std::size_t>(0, 8);  // 0: never
  const std::vector<std::string> reads = make_reads(input);

  LineClassifier reader;
  PlainReader plain(stop_at);
  std::vector<Seen> seen;
  std::vector<Seen> expected;
  const auto on_line = [&](const MarkedLine& line) {
    seen.push_back({line.kind, std::string(line.rest)});
    return seen.size() != stop_at;
  };
  std::size_t longest_marked = 0;
  ReadOutcome outcome = ReadOutcome::more;
  std::size_t index = 0;
  for (; index < reads.size() && outcome == ReadOutcome::more; ++index) {
    outcome = reader.feed(reads[index], on_line);
    if (plain.feed(reads[index], expected) != outcome) fail("outcome of a read", index);
    if (seen != expected) fail("lines after a read", index);
    // While reading goes on, only a marked line is kept: until the first
    // one, nothing but a marker's worth of bytes; after a long one, no
    // more than 64 KiB.
    if (outcome != ReadOutcome::more) break;
    for (const Seen& line : seen) longest_marked = std::max(longest_marked, line.rest.size());
    longest_marked = std::max(longest_marked, plain.marked_bytes());
    const std::size_t held = reader.held_bytes();
    if (longest_marked == 0 && held > 64) fail("bytes held before any marked line", index);
    if (plain.marked_bytes() == 0 && held > 65536) fail("bytes held after a marked line", index);
  }
  if (outcome == ReadOutcome::more) {
    outcome = reader.finish(on_line);
    if (plain.finish(expected) != outcome) fail("outcome at the end", index);
    if (seen != expected) fail("lines at the end", index);
  }
  return 0;
}
