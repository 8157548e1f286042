#include "supervisor/line_classifier.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace zirorez::supervisor {
namespace {

struct Seen {
  LineKind kind;
  std::string rest;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* os) {
  *os << (seen.kind == LineKind::ready ? "ready " : "failed ")
      << ::testing::PrintToString(seen.rest);
}

struct ReaderRun {
  std::vector<Seen> lines;
  ReadOutcome outcome = ReadOutcome::more;
};

// Feeds `output` in pieces of `piece` bytes, then ends it. Every marked line
// is taken and reading goes on, so the run shows every line the reader
// found.
ReaderRun read_all(std::string_view output, std::size_t piece) {
  LineClassifier reader;
  ReaderRun run;
  const auto on_line = [&run](const MarkedLine& line) {
    run.lines.push_back({line.kind, std::string(line.rest)});
    return true;
  };
  while (!output.empty()) {
    const std::size_t n = std::min(piece, output.size());
    run.outcome = reader.feed(output.substr(0, n), on_line);
    output.remove_prefix(n);
    if (run.outcome != ReadOutcome::more) return run;
  }
  run.outcome = reader.finish(on_line);
  return run;
}

struct Case {
  std::string name;
  std::string output;
  std::vector<Seen> lines;
  ReadOutcome outcome;
};

constexpr auto ready = LineKind::ready;
constexpr auto failed = LineKind::failed;
constexpr auto more = ReadOutcome::more;
constexpr auto invalid = ReadOutcome::invalid;

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"nothing", "", {}, more},
      {"log_lines_only", "starting\nlistening\n\n", {}, more},
      {"ready", "ZIROREZ_READY http://127.0.0.1:8765\n", {{ready, "http://127.0.0.1:8765"}}, more},
      {"ready_crlf_strips_one_cr", "ZIROREZ_READY   x  \r\n", {{ready, "  x  "}}, more},
      {"only_cr_before_lf_is_stripped", "ZIROREZ_FAILED a\rb\r\r\n", {{failed, "a\rb\r"}}, more},
      {"ready_empty_rest", "ZIROREZ_READY \n", {{ready, ""}}, more},
      {"failed", "ZIROREZ_FAILED port 8765 is in use\n", {{failed, "port 8765 is in use"}}, more},
      {"failed_keeps_spaces",
       "ZIROREZ_FAILED   two  spaces \n",
       {{failed, "  two  spaces "}},
       more},
      {"failed_empty", "ZIROREZ_FAILED \n", {{failed, ""}}, more},
      {"marker_without_space", "ZIROREZ_READY\nZIROREZ_FAILED\nZIROREZ_READY\r\n", {}, more},
      {"lower_case", "zirorez_ready http://127.0.0.1:1\n", {}, more},
      {"leading_space", " ZIROREZ_READY http://127.0.0.1:1\n", {}, more},
      {"byte_order_mark", "\xEF\xBB\xBFZIROREZ_READY http://127.0.0.1:1\n", {}, more},
      {"marker_prefix_only", "ZIROREZ_\nZIROREZ_REA", {}, more},
      {"marker_inside_line", "log ZIROREZ_READY http://127.0.0.1:1\n", {}, more},
      {"last_line_without_lf_counts",
       "log\nZIROREZ_READY http://127.0.0.1:2\r",
       {{ready, "http://127.0.0.1:2\r"}},
       more},
      {"lines_in_order",
       "a\nZIROREZ_READY u1\nb\nZIROREZ_READY u2\nZIROREZ_FAILED r\n",
       {{ready, "u1"}, {ready, "u2"}, {failed, "r"}},
       more},
      {"invalid_log_line_ends_reading", "\xFF\nZIROREZ_READY http://127.0.0.1:1\n", {}, invalid},
      {"invalid_ready_line", "ZIROREZ_READY http://127.0.0.1:1/\xC3\x28\n", {}, invalid},
      {"truncated_sequence_at_line_end", "log \xE6\x97\nZIROREZ_READY u\n", {}, invalid},
      {"surrogate_is_invalid", "\xED\xA0\x80\n", {}, invalid},
      {"overlong_is_invalid", "\xC0\xAF\n", {}, invalid},
      {"invalid_last_line_without_lf", "ZIROREZ_READY u\n\xFE", {{ready, "u"}}, invalid},
      {"valid_non_ascii_log",
       "Grüße 日本語 𝄞\nZIROREZ_FAILED Port belegt: ü\n",
       {{failed, "Port belegt: ü"}},
       more},
  };
  return all;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LineClassifierTable : public ::testing::TestWithParam<Case> {};

// The same lines come out however the output is cut into reads.
TEST_P(LineClassifierTable, SameLinesForEveryPieceSize) {
  const Case& c = GetParam();
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{8192}}) {
    const ReaderRun run = read_all(c.output, piece);
    EXPECT_EQ(run.lines, c.lines) << "pieces of " << piece;
    EXPECT_EQ(run.outcome, c.outcome) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Output, LineClassifierTable, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(LineClassifier, StopsAtTheLineThatAsksToStop) {
  LineClassifier reader;
  std::vector<std::string> seen;
  const auto on_line = [&seen](const MarkedLine& line) {
    seen.emplace_back(line.rest);
    return line.kind == LineKind::ready;
  };
  EXPECT_EQ(reader.feed("ZIROREZ_READY a\nZIROREZ_FAILED b\nZIROREZ_READY c\n", on_line),
            ReadOutcome::stopped);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// A backend that logs without end keeps nothing in memory: 16 MiB of one
// line without a line break, of ASCII and of multi-byte text, then many
// short lines.
TEST(LineClassifier, IgnoredLinesAreNotKept) {
  const std::vector<std::string> chunks = {std::string(8192, 'x'),
                                           [] {
                                             std::string text;
                                             while (text.size() < 8190) text += "日本語ü";
                                             return text;
                                           }(),
                                           std::string(4096, 'y') + "\n"};
  for (const auto& chunk : chunks) {
    LineClassifier reader;
    const auto on_line = [](const MarkedLine&) { return true; };
    std::size_t most_held = 0;
    for (std::size_t fed = 0; fed < (16U << 20U); fed += chunk.size()) {
      ASSERT_EQ(reader.feed(chunk, on_line), ReadOutcome::more);
      most_held = std::max(most_held, reader.held_bytes());
    }
    EXPECT_LE(most_held, ready_marker.size() + failed_marker.size());
  }
}

// The plain reading of the protocol, line by line, to hold the reader to.
ReaderRun reference_read(std::string_view output) {
  ReaderRun run;
  while (!output.empty()) {
    const std::size_t line_feed = output.find('\n');
    const bool with_line_feed = line_feed != std::string_view::npos;
    std::string_view line = output.substr(0, line_feed);
    output.remove_prefix(with_line_feed ? line_feed + 1 : output.size());
    if (!utf8::is_valid(line)) {
      run.outcome = ReadOutcome::invalid;
      return run;
    }
    if (with_line_feed && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(ready_marker)) {
      run.lines.push_back({LineKind::ready, std::string(line.substr(ready_marker.size()))});
    } else if (line.starts_with(failed_marker)) {
      run.lines.push_back({LineKind::failed, std::string(line.substr(failed_marker.size()))});
    }
  }
  return run;
}

// Random outputs made of log text, characters of every length, bad bytes,
// markers, line ends in every position, read in pieces of random sizes:
// the reader finds what the plain reading finds.
TEST(LineClassifier, AgreesWithThePlainReadingOnRandomOutput) {
  const std::vector<std::string> good = {
      "2026-12-13T10:00:00.000Z INFO GET /api 200 ",
      std::string(37, 'a'),
      std::string(64, 'b'),
      "\n",
      "\n",
      "\n",
      "\r\n",
      "\r",
      "\nZ",
      "Z",
      "ZZ",
      "ZIROREZ_READY http://127.0.0.1:1",
      "ZIROREZ_FAILED why",
      "ZIROREZ_REA",
      "ZIROREZ_FAILED",
      " ZIROREZ_READY x",
      "\u00DC",
      "\u20AC",
      "\U0001D11E",
      "\u0800",
      "\uD7FF",
      "\uE000",
      "\U00010000",
      "\U0010FFFF",
      "\u00FF\u00FF\u00FF",
  };
  const std::vector<std::string> bad = {
      "\xFF",         "\xC3",     "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xE0\x80\x80", "\xC0\xAF", "\x80",     "\xF0\x9D\x84",
  };
  std::mt19937 random(20261213);
  for (int round = 0; round < 3000; ++round) {
    std::string output;
    const int fragments = std::uniform_int_distribution<int>(0, 80)(random);
    const bool spoil = round % 4 == 0;
    for (int f = 0; f < fragments; ++f) {
      if (spoil && std::uniform_int_distribution<int>(0, 40)(random) == 0) {
        output += bad[std::uniform_int_distribution<std::size_t>(0, bad.size() - 1)(random)];
      } else {
        output += good[std::uniform_int_distribution<std::size_t>(0, good.size() - 1)(random)];
      }
    }
    const ReaderRun expected = reference_read(output);
    const std::size_t piece =
        round % 3 == 0 ? 8192 : std::uniform_int_distribution<std::size_t>(1, 100)(random);
    const ReaderRun run = read_all(output, piece);
    ASSERT_EQ(run.lines, expected.lines) << ::testing::PrintToString(output) << " in " << piece;
    ASSERT_EQ(run.outcome, expected.outcome) << ::testing::PrintToString(output) << " in " << piece;
  }
}

// A marked line may be long, and is delivered whole.
TEST(LineClassifier, LongFailureLineIsDeliveredWhole) {
  const std::string reason(3 << 20, 'r');
  const ReaderRun run = read_all("ZIROREZ_FAILED " + reason + "\n", 8192);
  ASSERT_EQ(run.lines.size(), 1U);
  EXPECT_EQ(run.lines[0].rest, reason);
}

}  // namespace
}  // namespace zirorez::supervisor
