// Handing the launch files to the backend's page, once the backend origin
// is recorded. What happens before is in origin_phases_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base64_decode.h"
#include "bridge/bridge.h"
#include "fake_desktop.h"
#include "status/backend.h"
#include "status/status.h"
#include "url/url.h"

namespace zirorez::bridge {
namespace {

namespace fs = std::filesystem;
using desktop::LoadEvent;

// The script's fixed text before the file objects, as the page must
// receive it.
constexpr std::string_view script_prefix =
    "(function(files){var t0=Date.now();(function give(){var input=document.querySelector("
    "'input[type=file][multiple]:not([webkitdirectory])');if(!input){if(Date.now()-t0<30000)"
    "setTimeout(give,200);return;}var dt=new DataTransfer();files.forEach(function(f){var "
    "s=atob(f.b64),a=new Uint8Array(s.length);for(var i=0;i<s.length;i++)a[i]=s.charCodeAt(i);"
    "dt.items.add(new File([a],f.name,{type:f.type}));});input.files=dt.files;"
    "input.dispatchEvent(new Event('change',{bubbles:true}));})();})([";
constexpr std::string_view script_suffix = "]);";
static_assert(script_prefix.size() == 484);

constexpr std::string_view backend = "http://127.0.0.1:8765";

// One file object of the script, read back.
struct FileObject {
  std::string name;
  std::string type;
  std::string b64;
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

// The file objects of a hand-off script, or absent when the script is not
// the fixed text around objects of exactly the expected form.
std::optional<std::vector<FileObject>> read_script(std::string_view script) {
  if (!script.starts_with(script_prefix) || !script.ends_with(script_suffix)) return std::nullopt;
  const std::string_view list = script.substr(
      script_prefix.size(), script.size() - script_prefix.size() - script_suffix.size());
  std::vector<FileObject> objects;
  std::size_t at = 0;
  while (at < list.size()) {
    if (!objects.empty() && !read_word(list, at, ",")) return std::nullopt;
    FileObject object;
    if (!read_word(list, at, "{name:")) return std::nullopt;
    auto name = read_literal(list, at);
    if (!name || !read_word(list, at, ",type:")) return std::nullopt;
    auto type = read_literal(list, at);
    if (!type || !read_word(list, at, ",b64:\"")) return std::nullopt;
    const std::size_t end = list.find('"', at);
    if (end == list.npos) return std::nullopt;
    object.b64 = std::string(list.substr(at, end - at));
    at = end;
    if (!read_word(list, at, "\"}")) return std::nullopt;
    object.name = std::move(*name);
    object.type = std::move(*type);
    objects.push_back(std::move(object));
  }
  return objects;
}

class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("zirorez-hand-off-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    (void)take_pending_files();
    // Every test here runs after the backend's ready line; the origin is
    // written once per process, so the first test records it.
    (void)status::record_backend_origin(std::string(backend));
    ASSERT_EQ(status::backend_origin(), backend);
    desktop::WindowOptions options;
    options.label = std::string(status::main_label);
    options.on_page_load = hand_off_launch_files;
    app_ = fake::make_app();
    ASSERT_TRUE(app_->create_window(std::move(options)).ok());
    window_ = app_->window(status::main_label);
  }

  void TearDown() override {
    (void)take_pending_files();
    fs::remove_all(dir_);
  }

  fs::path write(std::string_view name, std::string_view content) {
    const fs::path path = dir_ / fs::path(std::string(name));
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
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
    window_->fire_page_load(*parsed, event);
  }

  // The one script evaluated so far, read back.
  std::vector<FileObject> only_script() {
    const auto scripts = window_->scripts();
    EXPECT_EQ(scripts.size(), 1u);
    if (scripts.size() != 1) return {};
    EXPECT_EQ(scripts[0].find('\n'), std::string::npos) << "the script is one line";
    auto objects = read_script(scripts[0]);
    EXPECT_TRUE(objects.has_value()) << scripts[0].substr(0, 600);
    return objects.value_or(std::vector<FileObject>{});
  }

  fs::path dir_;
  std::shared_ptr<fake::FakeApp> app_;
  std::shared_ptr<fake::FakeWindow> window_;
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

  const auto objects = only_script();
  ASSERT_EQ(objects.size(), std::size(cases));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(cases[i].file_name);
    EXPECT_EQ(objects[i].name, cases[i].file_name);
    EXPECT_EQ(objects[i].type, cases[i].type);
    EXPECT_EQ(testing::decode_base64(objects[i].b64), std::string(cases[i].content));
  }
}

TEST_F(HandOff, ScriptIsTheFixedTextAroundTheFileObjects) {
  const auto first = write("statement.csv", "foobar");
  const auto empty = write("empty.pdf", "");
  const auto last = write("f", "f");
  queue_pending_files({first, empty, last});

  load("http://127.0.0.1:8765/index.html?x=1");

  const auto scripts = window_->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], std::string(script_prefix) +
                            "{name:\"statement.csv\",type:\"text/csv\",b64:\"Zm9vYmFy\"},"
                            "{name:\"empty.pdf\",type:\"application/pdf\",b64:\"\"},"
                            "{name:\"f\",type:\"application/octet-stream\",b64:\"Zg==\"}]);");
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

  const auto objects = only_script();
  ASSERT_EQ(objects.size(), std::size(names));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(objects[i].name, names[i]);
    EXPECT_EQ(testing::decode_base64(objects[i].b64), std::string(names[i]));
  }
}

TEST_F(HandOff, NamesThatAreNotUnicodeGetReplacementCharacters) {
  const auto path = write("statement-\xFF\xFE.csv", "a");
  const auto nested = dir_ / "sub\xFF";
  fs::create_directories(nested);
  std::ofstream(nested / "inside.pdf") << "b";
  queue_pending_files({path, nested / "inside.pdf"});

  load("http://127.0.0.1:8765/");

  const auto objects = only_script();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "statement-\xEF\xBF\xBD\xEF\xBF\xBD.csv");
  EXPECT_EQ(objects[0].type, "text/csv");
  // Only the final component is the name.
  EXPECT_EQ(objects[1].name, "inside.pdf");
}

TEST_F(HandOff, FilesUpToOneHundredMebibytesAreHandedOff) {
  const auto at_limit = sparse("at-limit.pdf", 104'857'600);
  const auto over_limit = sparse("over-limit.pdf", 104'857'601);
  const auto small = write("small.csv", "foo");
  queue_pending_files({over_limit, at_limit, small});

  load("http://127.0.0.1:8765/");

  // Read in place: the script is some 140 MB.
  const auto scripts = window_->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  std::string_view script = scripts[0];
  ASSERT_TRUE(script.starts_with(script_prefix));
  script.remove_prefix(script_prefix.size());
  constexpr std::string_view head = "{name:\"at-limit.pdf\",type:\"application/pdf\",b64:\"";
  ASSERT_TRUE(script.starts_with(head)) << script.substr(0, 100);
  script.remove_prefix(head.size());
  // 104,857,600 zero bytes: 34,952,533 groups of three and one byte over.
  constexpr std::size_t groups = 34'952'533;
  EXPECT_EQ(script.find_first_not_of('A'), 4 * groups + 2);
  EXPECT_EQ(script.substr(4 * groups),
            "AA==\"},{name:\"small.csv\",type:\"text/csv\",b64:\"Zm9v\"}]);");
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

  const auto objects = only_script();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "kept.csv");
  // A link is followed; the name is the one given.
  EXPECT_EQ(objects[1].name, "link.csv");
  EXPECT_EQ(testing::decode_base64(objects[1].b64), "kept");
}

TEST_F(HandOff, NothingIsEvaluatedWhenNoFileCanBeRead) {
  const auto vanished = write("vanished.pdf", "gone");
  queue_pending_files({vanished});
  fs::remove(vanished);

  load("http://127.0.0.1:8765/");

  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_TRUE(take_pending_files().empty());
  EXPECT_FALSE(hand_off_script({vanished, dir_}).has_value());
}

TEST_F(HandOff, SamePathTwiceIsHandedOffTwice) {
  const auto path = write("statement.csv", "twice");
  queue_pending_files({path, path});

  load("http://127.0.0.1:8765/");

  const auto objects = only_script();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "statement.csv");
  EXPECT_EQ(objects[1].name, "statement.csv");
  EXPECT_EQ(objects[0].b64, objects[1].b64);
}

TEST_F(HandOff, RelativePathsAreReadFromTheWorkingFolder) {
  write("relative.csv", "here");
  const auto before = fs::current_path();
  fs::current_path(dir_);
  queue_pending_files({"relative.csv", "./relative.csv"});

  load("http://127.0.0.1:8765/");
  fs::current_path(before);

  const auto objects = only_script();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "relative.csv");
  EXPECT_EQ(objects[1].name, "relative.csv");
  EXPECT_EQ(testing::decode_base64(objects[1].b64), "here");
}

TEST_F(HandOff, FilesAreTakenOnceOnTheFirstFinishedLoadOfTheBackend) {
  queue_pending_files({write("statement.csv", "once")});

  load("http://127.0.0.1:8765/", LoadEvent::started);
  EXPECT_TRUE(window_->scripts().empty());
  load("http://127.0.0.1:8765/");
  EXPECT_EQ(window_->scripts().size(), 1u);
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

}  // namespace
}  // namespace zirorez::bridge
