// A backend stand-in for the handshake benchmark: writes `bytes` of log
// output to its standard output as fast as the pipe takes it, then exits.
//
//   zirorez_log_writer BYTES ascii|utf8|one-line [ready|stop]
//
// ascii: log lines of plain ASCII; utf8: log lines with accented words and
// a currency sign; one-line: one line without any line break. With
// "ready", a ready line comes first; with "stop", a ready line and then a
// line that is not UTF-8, after which the handshake only discards.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string block_of(std::string_view kind) {
  const std::string_view line =
      kind == "utf8"
          ? "2026-12-13T19:30:00.123Z INFO import: Überweisung an Müller, 12,50 € gebucht\n"
          : "2026-12-13T19:30:00.123Z INFO GET /api/statements?page=3 200 1.2ms id=7f3a\n";
  std::string block;
  if (kind == "one-line") {
    block.assign(65536, 'x');
  } else {
    while (block.size() + line.size() <= 65536) block += line;
  }
  return block;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BYTES ascii|utf8|one-line [ready]\n", argv[0]);
    return 2;
  }
  unsigned long long left = std::strtoull(argv[1], nullptr, 10);
  const std::string_view start = argc > 3 ? argv[3] : "";
  if (start == "ready" || start == "stop") {
    if (!write_all("ZIROREZ_READY http://127.0.0.1:8765\n")) return 1;
  }
  if (start == "stop" && !write_all("opened caf\xE9.csv\n")) return 1;
  const std::string block = block_of(argv[2]);
  while (left > 0) {
    const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    if (!write_all(std::string_view(block).substr(0, n))) return 1;
    left -= n;
  }
  return 0;
}
