// What the demo backend has received from its page, and the export built
// from it. Thread-safe: the HTTP server calls it from its worker threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zirorez_demo {

// One statement as the page received it. `size` and `sha256` are computed
// here from the bytes the page posted; `page_sha256` is what the page itself
// computed, and the summary fields are the page's reading of a CSV statement
// (empty for other documents).
struct Statement {
  std::string name;
  std::string type;
  std::size_t size = 0;
  std::string sha256;
  std::string page_sha256;
  std::string rows;
  std::string first_date;
  std::string last_date;
  std::string total;
};

// Lower-case hexadecimal SHA-256 of `bytes` (empty if the system's digest
// fails). Each platform has its own: platform_posix.cpp, platform_win32.cpp.
std::string sha256_hex(std::string_view bytes);

// Readies standard output for the shell's pipe, once at start: a write to a
// pipe the shell no longer reads fails quietly instead of ending the
// server, and lines end in LF alone on every platform.
void prepare_standard_output();

// `bytes` as lower-case hexadecimal.
std::string hex(std::string_view bytes);

// One statement as a single-line JSON object (invalid UTF-8 is replaced).
std::string to_json(const Statement& statement);

// The export: a header line and one line per statement, fields quoted as
// RFC 4180 asks where they hold a comma, a quotation mark or a line break,
// every line ending in LF. The page builds the same bytes for its own
// blob and data exports.
std::string export_csv(const std::vector<Statement>& statements);

class Ledger {
 public:
  void add(Statement statement);
  std::vector<Statement> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Statement> statements_;
};

}  // namespace zirorez_demo
