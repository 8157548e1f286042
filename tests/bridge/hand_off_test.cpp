// Handing the launch files to the backend's page, once the backend origin
// is recorded. What happens before is in origin_phases_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base64_decode.h"
#include "bridge/bridge.h"
#include "fake_desktop.h"
#include "main_window_fixture.h"
#include "status/backend.h"
#include "status/status.h"
#include "url/url.h"

namespace zirorez::bridge {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;
using desktop::LoadEvent;

constexpr std::string_view later = "var r=window[key];if(!r)return false;";
constexpr std::string_view ending = "return true;})()";

constexpr std::string_view backend = "http://127.0.0.1:8765";

// One file as the page's input receives it.
struct FileObject {
  std::string name;
  std::string type;
  std::string bytes;
};

// Reads a JSON string literal at `at` in `text`, moving `at` past it.
std::optional<std::string> read_literal(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::size_t end = at + 1;
  while (end < text.size() && text[end] != '"')
    end += text[end] == '\\' ? std::size_t{2} : std::size_t{1};
  if (end >= text.size()) return std::nullopt;
  const auto literal = nlohmann::json::parse(text.substr(at, end + 1 - at), nullptr, false);
  if (!literal.is_string()) return std::nullopt;
  at = end + 1;
  return literal.get<std::string>();
}

bool read_word(std::string_view text, std::size_t& at, std::string_view word) {
  if (text.substr(at, word.size()) != word) return false;
  at += word.size();
  return true;
}

// What the page does with the evaluations of hand-offs: each receiver, by
// its name, gathers its files as the installed receiver does; a reload
// takes the receivers away. An evaluation of any other form fails the test.
class Page {
 public:
  // The evaluation's value, as the webview reports it.
  std::optional<std::string> run(const std::string& script) {
    EXPECT_THAT(script, Not(HasSubstr("\n"))) << "an evaluation is one line";
    std::size_t at = 0;
    std::optional<std::string> key;
    if (!read_word(script, at, "(function(){var key=") || !(key = read_literal(script, at)) ||
        !read_word(script, at, ";")) {
      return unexpected(script);
    }
    if (read_word(script, at, hand_off_receiver)) {
      receivers_[*key] = {};
    } else if (!read_word(script, at, later)) {
      return unexpected(script);
    } else if (!receivers_.contains(*key)) {
      return "false";
    }
    Receiver& r = receivers_[*key];
    std::size_t content = 0;
    while (!read_word(script, at, ending)) {
      if (read_word(script, at, "r.a(")) {
        // Base64 needs no escapes: the literal is the text between quotes.
        const std::size_t end = script.find('"', at + 1);
        if (script[at] != '"' || end == std::string::npos) return unexpected(script);
        const std::string_view b64 = std::string_view(script).substr(at + 1, end - at - 1);
        at = end + 1;
        if (!read_word(script, at, ");")) return unexpected(script);
        content += b64.size();
        auto bytes = decode(b64);
        if (!bytes) return unexpected(script);
        r.parts += *bytes;
      } else if (read_word(script, at, "r.f(")) {
        auto name = read_literal(script, at);
        std::optional<std::string> type;
        if (!name || !read_word(script, at, ",") || !(type = read_literal(script, at)) ||
            !read_word(script, at, ");")) {
          return unexpected(script);
        }
        r.files.push_back({std::move(*name), std::move(*type), std::exchange(r.parts, {})});
      } else if (read_word(script, at, "r.d();")) {
        r.parts.clear();
      } else if (read_word(script, at, "r.g();")) {
        if (!r.files.empty()) changes.push_back(std::move(r.files));
        receivers_.erase(*key);
      } else {
        return unexpected(script);
      }
    }
    EXPECT_EQ(at, script.size());
    EXPECT_LE(content, hand_off_piece_size) << "no evaluation carries more than a piece";
    largest_piece = std::max(largest_piece, content);
    ++evaluations;
    return "true";
  }

  void reload() { receivers_.clear(); }
  bool has_receivers() const { return !receivers_.empty(); }

  // The files of each change event, in order.
  std::vector<std::vector<FileObject>> changes;
  std::size_t largest_piece = 0;
  std::size_t evaluations = 0;

 private:
  struct Receiver {
    std::vector<FileObject> files;
    std::string parts;
  };

  std::optional<std::string> unexpected(const std::string& script) {
    ADD_FAILURE() << "not a hand-off evaluation: " << script.substr(0, 1200);
    return std::nullopt;
  }

  // The piece's bytes as atob gives them: testing::decode_base64, with its
  // alphabet in a table so that 100 MiB take no time.
  static std::optional<std::string> decode(std::string_view text) {
    static const std::array<int, 256> values = [] {
      std::array<int, 256> table{};
      table.fill(-1);
      constexpr std::string_view alphabet =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
      return table;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    const std::size_t whole = text.empty() ? 0 : text.size() - 4;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < whole; at += 4) {
      std::uint32_t group = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const int value = values[static_cast<unsigned char>(text[at + i])];
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
      }
      bytes.push_back(static_cast<char>(group >> 16));
      bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
      bytes.push_back(static_cast<char>(group & 0xFF));
    }
    // The last quantum, with its padding.
    auto last = testing::decode_base64(text.substr(whole));
    if (!last) return std::nullopt;
    return bytes + *last;
  }

  std::map<std::string, Receiver> receivers_;
};

class HandOff : public MainWindowTest {
 protected:
  void SetUp() override {
    (void)take_pending_files();
    // Every test here runs after the backend's ready line; the origin is
    // written once per process, so the first test records it.
    (void)status::record_backend_origin(std::string(backend));
    ASSERT_EQ(status::backend_origin(), backend);
    MainWindowTest::SetUp();
  }

  void TearDown() override {
    (void)take_pending_files();
    MainWindowTest::TearDown();
  }

  // A file of `size` zero bytes that takes no room on disk.
  fs::path sparse(std::string_view name, std::uintmax_t size) {
    const fs::path path = write(name, "");
    fs::resize_file(path, size);
    return path;
  }

  void load(std::string_view page, LoadEvent event = LoadEvent::finished) {
    const auto parsed = url::parse(page);
    ASSERT_TRUE(parsed.has_value()) << page;
    MainWindowTest::load(*parsed, event);
  }

  // Plays the page with `page` until the hand-offs under way have ended.
  void play(const fake::FakeWindow::Page& page) {
    settle();
    while (window_->complete_scripts(page) > 0) settle();
  }

  // Plays the page until the hand-offs under way have ended.
  void deliver() {
    play([this](const std::string& script) { return page_.run(script); });
  }

  // The files of the one change event that the page saw.
  std::vector<FileObject> only_change() {
    deliver();
    EXPECT_EQ(page_.changes.size(), 1u);
    EXPECT_FALSE(page_.has_receivers()) << "the receiver is gone";
    if (page_.changes.size() != 1) return {};
    return page_.changes[0];
  }

  Page page_;
};

TEST_F(HandOff, GivesEachFileItsNameTypeAndContent) {
  struct Case {
    std::string_view file_name;
    std::string_view content;
    std::string_view type;
  };
  const Case cases[] = {
      {"report.PDF", "%PDF-1.7 report", "application/pdf"},
      {"scan.Jpeg", "\xFF\xD8\xFF\xE0 scan", "image/jpeg"},
      {"archive.tar.gz", "\x1F\x8B archive", "application/octet-stream"},
      {".pdf", "hidden", "application/octet-stream"},
      {"notes.", "notes", "application/octet-stream"},
      {"statement-2024.csv", "date,amount\n2024-01-02,-12.50\n", "text/csv"},
      {"book.XLSX", "PK\x03\x04",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"README", "no extension", "application/octet-stream"},
  };
  std::vector<fs::path> paths;
  for (const auto& c : cases) paths.push_back(write(c.file_name, c.content));
  queue_pending_files(paths);

  load("http://127.0.0.1:8765/");

  const auto objects = only_change();
  ASSERT_EQ(objects.size(), std::size(cases));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(cases[i].file_name);
    EXPECT_EQ(objects[i].name, cases[i].file_name);
    EXPECT_EQ(objects[i].type, cases[i].type);
    EXPECT_EQ(objects[i].bytes, cases[i].content);
  }
}

TEST_F(HandOff, SmallFilesGoInOneEvaluationOfFixedForm) {
  const auto first = write("statement.csv", "foobar");
  const auto empty = write("empty.pdf", "");
  const auto last = write("f", "f");
  queue_pending_files({first, empty, last});

  load("http://127.0.0.1:8765/index.html?x=1");

  const auto scripts = window_->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  const std::size_t key_end = scripts[0].find(';');
  ASSERT_NE(key_end, std::string::npos);
  // The receiver's name is the hand-off's own.
  EXPECT_EQ(scripts[0].substr(0, 35), "(function(){var key=\"zirorezHandOff");
  EXPECT_EQ(scripts[0].find_first_not_of("0123456789", 35), key_end - 1);
  EXPECT_EQ(scripts[0].substr(key_end + 1),
            std::string(hand_off_receiver) +
                "r.a(\"Zm9vYmFy\");r.f(\"statement.csv\",\"text/csv\");"
                "r.f(\"empty.pdf\",\"application/pdf\");"
                "r.a(\"Zg==\");r.f(\"f\",\"application/octet-stream\");r.g();" +
                std::string(ending));
  EXPECT_EQ(only_change().size(), 3u);
}

TEST_F(HandOff, NamesArriveInThePageUnchanged) {
  const std::string_view names[] = {
      "say \"hello\".pdf",
      "back\\slash.csv",
      "two\nlines.png",
      "tab\tand\rreturn.txt",
      "Kontoauszug \xC3\x9C"
      "berweisung \xC3\xA4\xC3\xB6\xC3\xBC.pdf",
      "\xE6\x98\x8E\xE7\xB4\xB0.jpg",
      "line\xE2\x80\xA8separator.csv",
      "<!--{name:\"x\",type:\"text\"}-->.pdf",
      "'single' quotes.csv",
  };
  std::vector<fs::path> paths;
  for (auto name : names) paths.push_back(write(name, name));
  queue_pending_files(paths);

  load("http://127.0.0.1:8765/");

  const auto objects = only_change();
  ASSERT_EQ(objects.size(), std::size(names));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(objects[i].name, names[i]);
    EXPECT_EQ(objects[i].bytes, names[i]);
  }
}

TEST_F(HandOff, NamesThatAreNotUnicodeGetReplacementCharacters) {
  const auto path = write("statement-\xFF\xFE.csv", "a");
  const auto nested = dir_ / "sub\xFF";
  fs::create_directories(nested);
  std::ofstream(nested / "inside.pdf") << "b";
  queue_pending_files({path, nested / "inside.pdf"});

  load("http://127.0.0.1:8765/");

  const auto objects = only_change();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "statement-\xEF\xBF\xBD\xEF\xBF\xBD.csv");
  EXPECT_EQ(objects[0].type, "text/csv");
  // Only the final component is the name.
  EXPECT_EQ(objects[1].name, "inside.pdf");
}

TEST_F(HandOff, FilesThatCannotBeReadAreSkipped) {
  const auto vanished = write("vanished.pdf", "gone");
  const auto kept = write("kept.csv", "kept");
  const auto folder = dir_ / "folder.pdf";
  fs::create_directories(folder);
  const auto link = dir_ / "link.csv";
  fs::create_symlink(kept, link);
  const auto dangling = dir_ / "dangling.csv";
  fs::create_symlink(dir_ / "nowhere.csv", dangling);
  queue_pending_files({vanished, dir_ / "never-there.pdf", folder, kept, dangling, link});
  fs::remove(vanished);

  load("http://127.0.0.1:8765/");

  const auto objects = only_change();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "kept.csv");
  // A link is followed; the name is the one given.
  EXPECT_EQ(objects[1].name, "link.csv");
  EXPECT_EQ(objects[1].bytes, "kept");
}

TEST_F(HandOff, NothingIsEvaluatedWhenNoFileCanBeRead) {
  const auto vanished = write("vanished.pdf", "gone");
  queue_pending_files({vanished});
  fs::remove(vanished);

  load("http://127.0.0.1:8765/");

  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_TRUE(take_pending_files().empty());
  EXPECT_TRUE(HandOffPieces({vanished, dir_}).empty());
  EXPECT_FALSE(HandOffPieces({vanished, dir_}).next().has_value());
}

TEST_F(HandOff, SamePathTwiceIsHandedOffTwice) {
  const auto path = write("statement.csv", "twice");
  queue_pending_files({path, path});

  load("http://127.0.0.1:8765/");

  const auto objects = only_change();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "statement.csv");
  EXPECT_EQ(objects[1].name, "statement.csv");
  EXPECT_EQ(objects[0].bytes, "twice");
  EXPECT_EQ(objects[1].bytes, "twice");
}

TEST_F(HandOff, RelativePathsAreReadFromTheWorkingFolder) {
  write("relative.csv", "here");
  const auto before = fs::current_path();
  fs::current_path(dir_);
  queue_pending_files({"relative.csv", "./relative.csv"});

  load("http://127.0.0.1:8765/");
  fs::current_path(before);

  const auto objects = only_change();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "relative.csv");
  EXPECT_EQ(objects[1].name, "relative.csv");
  EXPECT_EQ(objects[1].bytes, "here");
}

TEST_F(HandOff, FilesAreTakenOnceOnTheFirstFinishedLoadOfTheBackend) {
  queue_pending_files({write("statement.csv", "once")});

  load("http://127.0.0.1:8765/", LoadEvent::started);
  EXPECT_TRUE(window_->scripts().empty());
  load("http://127.0.0.1:8765/");
  EXPECT_EQ(window_->scripts().size(), 1u);
  deliver();
  // Reloads hand nothing off.
  load("http://127.0.0.1:8765/", LoadEvent::started);
  load("http://127.0.0.1:8765/");
  load("http://127.0.0.1:8765/other");
  EXPECT_EQ(window_->scripts().size(), 1u);
  EXPECT_TRUE(take_pending_files().empty());
}

TEST_F(HandOff, OtherLoadsLeaveTheFilesWaiting) {
  struct Load {
    std::string_view page;
    LoadEvent event;
  };
  const Load loads[] = {
      {"http://127.0.0.1:8765/", LoadEvent::started},
      {"http://127.0.0.1:8766/", LoadEvent::finished},
      {"http://localhost:8765/", LoadEvent::finished},
      {"https://127.0.0.1:8765/", LoadEvent::finished},
      {"http://127.0.0.1/", LoadEvent::finished},
      {"blob:http://127.0.0.1:8765/6f1e0c2a", LoadEvent::finished},
      {"data:text/html,<p>hi</p>", LoadEvent::finished},
      {"about:blank", LoadEvent::finished},
      {"zirorez://localhost/index.html", LoadEvent::finished},
      {"http://zirorez.localhost/index.html", LoadEvent::finished},
  };
  const auto path = write("statement.csv", "waiting");
  queue_pending_files({path});
  for (const auto& l : loads) load(l.page, l.event);
  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_EQ(take_pending_files(), std::vector<fs::path>{path});
}

TEST_F(HandOff, NoArgumentsMeansNoScript) {
  load("http://127.0.0.1:8765/");
  load("http://127.0.0.1:8765/");
  EXPECT_TRUE(window_->scripts().empty());
}

TEST_F(HandOff, AClosedWindowDropsTheFiles) {
  queue_pending_files({write("statement.csv", "late")});
  window_->close();

  load("http://127.0.0.1:8765/");

  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_TRUE(take_pending_files().empty());
}

// Bytes that differ from piece to piece, so that a piece out of place shows.
std::string content_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

constexpr std::size_t piece_bytes = hand_off_piece_size / 4 * 3;

TEST_F(HandOff, PiecesAssembleIntoTheFiles) {
  struct File {
    std::string_view name;
    std::uintmax_t size;  // over the largest size: skipped
    std::string_view type;
    std::string_view seen_as = {};  // the name in the page, when not `name`
  };
  struct Case {
    std::string_view what;
    std::vector<File> files;
  };
  const Case cases[] = {
      {"an empty file", {{"empty.pdf", 0, "application/pdf"}}},
      {"one piece exactly", {{"one.csv", piece_bytes, "text/csv"}}},
      {"two pieces exactly, then a small file",
       {{"two.png", 2 * piece_bytes, "image/png"}, {"small.csv", 5, "text/csv"}}},
      {"one byte over a piece", {{"over.zip", piece_bytes + 1, "application/zip"}}},
      {"one byte short of a piece, then more",
       {{"short.bin", piece_bytes - 1, "application/octet-stream"}, {"next.jpg", 3, "image/jpeg"}}},
      {"the largest size exactly, beside small ones",
       {{"first.csv", 10, "text/csv"},
        {"largest.pdf", max_launch_file_size, "application/pdf"},
        {"last.csv", 1, "text/csv"}}},
      {"a skipped file between others",
       {{"before.csv", piece_bytes + 7, "text/csv"},
        {"too-large.pdf", max_launch_file_size + 1, ""},
        {"after.csv", 7, "text/csv"}}},
      {"names that are not UTF-8",
       {{"Kontoauszug-\xFF\xFE.pdf", 300, "application/pdf",
         "Kontoauszug-\xEF\xBF\xBD\xEF\xBF\xBD.pdf"},
        {"\xC3(.CSV", 2 * piece_bytes + 2, "text/csv", "\xEF\xBF\xBD(.CSV"}}},
  };
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page_ = Page{};
    std::vector<fs::path> paths;
    std::vector<FileObject> expected;
    for (const auto& f : c.files) {
      if (f.size > max_launch_file_size) {
        paths.push_back(sparse(f.name, f.size));
        continue;
      }
      std::string bytes = content_of(static_cast<std::size_t>(f.size), ++seed);
      paths.push_back(write(f.name, bytes));
      expected.push_back({std::string(f.seen_as.empty() ? f.name : f.seen_as), std::string(f.type),
                          std::move(bytes)});
    }
    hand_off_files(window_, paths);
    const auto received = only_change();
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(received[i].name, expected[i].name);
      EXPECT_EQ(received[i].type, expected[i].type);
      EXPECT_EQ(received[i].bytes.size(), expected[i].bytes.size());
      EXPECT_TRUE(received[i].bytes == expected[i].bytes) << received[i].name;
    }
    EXPECT_LE(page_.largest_piece, hand_off_piece_size);
    for (const auto& path : paths) fs::remove(path);
  }
}

// The files of one hand-off made with `pieces`, played through the page;
// `between` runs after the first evaluation is made.
std::vector<FileObject> play_pieces(HandOffPieces& pieces, const std::function<void()>& between) {
  Page page;
  bool first = true;
  while (auto script = pieces.next()) {
    EXPECT_EQ(page.run(*script), "true");
    if (std::exchange(first, false)) between();
  }
  EXPECT_EQ(page.changes.size(), 1u);
  return page.changes.empty() ? std::vector<FileObject>{} : page.changes[0];
}

// A Unix socket bound at a short address, then moved to `path`.
bool socket_at(const fs::path& path) {
  const fs::path bound = fs::path("/tmp") / ("zr-sock-" + std::to_string(::getpid()));
  fs::remove(bound);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, bound.c_str(), sizeof(address.sun_path) - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  fs::rename(bound, path);
  return true;
}

TEST_F(HandOff, AFileReplacedBySomethingElseAfterItWasExaminedIsSkipped) {
  struct Swap {
    std::string_view what;
    // Puts the special file in place of the file at `path`.
    std::function<bool(const fs::path& path)> replace;
  };
  const auto link_to = [](fs::path target) {
    return [target](const fs::path& path) {
      const fs::path link = path.string() + ".link";
      fs::create_symlink(target, link);
      fs::rename(link, path);
      return true;
    };
  };
  const Swap swaps[] = {
      {"a FIFO with no writer",
       [](const fs::path& path) {
         const fs::path fifo = path.string() + ".fifo";
         return ::mkfifo(fifo.c_str(), 0600) == 0 && (fs::rename(fifo, path), true);
       }},
      {"a link to /dev/zero", link_to("/dev/zero")},
      {"a link to /dev/null", link_to("/dev/null")},
      {"a directory",
       [](const fs::path& path) { return fs::remove(path) && fs::create_directory(path); }},
      {"a socket", socket_at},
      {"a link to a directory", link_to("/")},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.what);
    const fs::path before = write("before.csv", "before");
    const fs::path swapped = write("swapped.pdf", "was a file");
    const fs::path after = write("after.csv", "after");
    HandOffPieces pieces({before, swapped, after});
    ASSERT_TRUE(swap.replace(swapped));
    const auto files = play_pieces(pieces, [] {});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "before.csv");
    EXPECT_EQ(files[1].name, "after.csv");
    EXPECT_EQ(files[1].bytes, "after");
    fs::remove_all(swapped);
  }
}

TEST_F(HandOff, AFileThatGrowsPastTheLargestSizeAfterItWasExaminedIsSkipped) {
  struct Growth {
    std::string_view what;
    std::uintmax_t examined;  // the size when examined
    std::uintmax_t grown;     // the size it grows to
    // Grown once the first evaluation is made (the file is then open and
    // partly read), else before any is made (before it is opened).
    bool while_read;
    bool handed_off;
  };
  const Growth growths[] = {
      {"past it before it is opened", 10, max_launch_file_size + 1, false, false},
      {"past it while it is read", 2 * piece_bytes, max_launch_file_size + 1, true, false},
      {"to the largest size exactly before it is opened", 10, max_launch_file_size, false, true},
      {"to the largest size exactly while it is read", 2 * piece_bytes, max_launch_file_size, true,
       true},
  };
  for (const Growth& growth : growths) {
    SCOPED_TRACE(growth.what);
    const fs::path growing = sparse("growing.pdf", growth.examined);
    const fs::path after = write("after.csv", "after");
    HandOffPieces pieces({growing, after});
    const auto grow = [&] { fs::resize_file(growing, growth.grown); };
    if (!growth.while_read) grow();
    const auto files = play_pieces(
        pieces, growth.while_read ? std::function<void()>(grow) : [] {});
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    if (growth.handed_off) {
      EXPECT_EQ(names, (std::vector<std::string>{"growing.pdf", "after.csv"}));
      if (!files.empty()) {
        EXPECT_EQ(files[0].bytes.size(), growth.grown);
      }
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"after.csv"});
    }
    fs::remove(growing);
  }
}

TEST_F(HandOff, APageThatReloadsMeanwhileGetsNothing) {
  const auto large = write("large.pdf", content_of(3 * piece_bytes, 1));
  queue_pending_files({large, write("small.csv", "small")});
  load("http://127.0.0.1:8765/");

  // Two pieces arrive, then the page reloads.
  std::size_t answered = 0;
  play([&](const std::string& script) -> std::optional<std::string> {
    if (++answered == 3) page_.reload();
    return page_.run(script);
  });

  EXPECT_TRUE(page_.changes.empty());
  // The piece that found no receiver was the last one sent.
  EXPECT_EQ(answered, 3u);
  EXPECT_EQ(window_->scripts().size(), 3u);
}

TEST_F(HandOff, APieceThatFailsEndsItsHandOffOnly) {
  const auto large = write("large.pdf", content_of(3 * piece_bytes, 2));
  const auto small = write("small.csv", "small");
  hand_off_files(window_, {large});
  hand_off_files(window_, {small});

  // The first hand-off's second piece runs out of memory in the page.
  std::string failing;
  std::size_t seen = 0;
  play([&](const std::string& script) -> std::optional<std::string> {
    const std::string key = script.substr(0, script.find(';'));
    // The hand-offs read on threads of their own: either may come first.
    if (failing.empty() && script.find("small.csv") == std::string::npos) failing = key;
    if (key == failing && ++seen == 2) return std::nullopt;
    return page_.run(script);
  });

  // The other hand-off arrives whole; the failed one is dropped, and the
  // page is told to let go of what it had.
  ASSERT_EQ(page_.changes.size(), 1u);
  ASSERT_EQ(page_.changes[0].size(), 1u);
  EXPECT_EQ(page_.changes[0][0].name, "small.csv");
  const auto scripts = window_->scripts();
  EXPECT_EQ(scripts.back().substr(0, 34), "(function(){delete window[\"zirorez");
}

TEST_F(HandOff, OverlappingHandOffsEachGiveTheirOwnFiles) {
  const auto a = write("a.pdf", content_of(2 * piece_bytes + 5, 3));
  const auto b = write("b.csv", "b");
  const auto c = write("c.png", content_of(piece_bytes, 4));
  hand_off_files(window_, {a, b});
  hand_off_files(window_, {c});

  deliver();

  ASSERT_EQ(page_.changes.size(), 2u);
  std::map<std::string, std::size_t> sizes;
  for (const auto& change : page_.changes)
    for (const auto& file : change) sizes[file.name] = file.bytes.size();
  EXPECT_EQ(sizes, (std::map<std::string, std::size_t>{
                       {"a.pdf", 2 * piece_bytes + 5}, {"b.csv", 1}, {"c.png", piece_bytes}}));
}

TEST_F(HandOff, AWindowThatClosesMeanwhileGetsNoMore) {
  hand_off_files(window_, {write("large.pdf", content_of(3 * piece_bytes, 5))});
  std::size_t answered = 0;
  play([&](const std::string& script) {
    if (++answered == 2) window_->close();
    return page_.run(script);
  });
  EXPECT_EQ(window_->scripts().size(), 2u);
  EXPECT_TRUE(page_.changes.empty());
}

}  // namespace
}  // namespace zirorez::bridge
