#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "bridge/base64.h"
#include "bridge/bridge.h"
#include "bridge/collected.h"
#include "bridge/page_hint.h"
#include "status/backend.h"
#include "status/status.h"

namespace zirorez::bridge {
namespace {

// Runs in the page: waits up to 30 seconds for a multi-file input that is
// not a folder picker, gives it the files as if the user had picked them,
// and tells the page with a bubbling change event.
constexpr std::string_view script_prefix =
    "(function(files){var t0=Date.now();(function give(){var input="
    "document.querySelector('input[type=file][multiple]:not([webkitdirectory])');"
    "if(!input){if(Date.now()-t0<30000)setTimeout(give,200);return;}"
    "var dt=new DataTransfer();files.forEach(function(f){var s=atob(f.b64),"
    "a=new Uint8Array(s.length);for(var i=0;i<s.length;i++)a[i]=s.charCodeAt(i);"
    "dt.items.add(new File([a],f.name,{type:f.type}));});input.files=dt.files;"
    "input.dispatchEvent(new Event('change',{bubbles:true}));})();})([";
constexpr std::string_view script_suffix = "]);";
static_assert(script_prefix.size() == 484);

constexpr std::string_view default_name = "document";

// Files are read this much at a time: a multiple of three, so that every
// piece but the last encodes without padding, and small enough to be still
// in the processor's cache when it is encoded.
constexpr std::size_t read_piece = 3 << 17;

// Scripts from this size on are worth large pages.
constexpr std::size_t large_script = 8 << 20;

// A launch file that can be handed off, with everything of its file object
// text that comes before its content.
struct Launch {
  std::filesystem::path path;
  std::uintmax_t size = 0;
  std::string head;  // {name:"…",type:"…",b64:"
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
  Launch launch{path, size, "{name:"};
  launch.head += status::quote_for_script(file_name_of(path));
  launch.head += ",type:";
  launch.head += status::quote_for_script(media_type_for(path));
  launch.head += ",b64:\"";
  return launch;
}

// Appends the Base64 text of the file's whole content to `script`, reading
// it piece by piece so that neither the file nor its text is ever held
// twice. False, with `script` in an unspecified state, when the file
// cannot be read or has grown past the largest size handed off.
bool append_content(std::string& script, const Launch& launch, std::string& piece) {
  std::ifstream file;
  // Unbuffered: each piece goes from the system straight into `piece`.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(launch.path, std::ios::binary);
  if (!file) return false;
  std::uintmax_t total = 0;
  for (;;) {
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    if (file.bad() || (!file && !file.eof())) return false;
    total += got;
    if (total > max_launch_file_size) return false;
    const std::size_t at = script.size();
    script.resize(at + base64::encoded_size(got));
    base64::encode(std::string_view(piece.data(), got), script.data() + at);
    if (file.eof()) return true;
  }
}

}  // namespace

std::optional<std::string> hand_off_script(const std::vector<std::filesystem::path>& paths) {
  std::vector<Launch> launches;
  launches.reserve(paths.size());
  std::size_t script_size = script_prefix.size() + script_suffix.size();
  for (const auto& path : paths) {
    auto launch = examine(path);
    if (!launch) continue;
    script_size += launch->head.size() + base64::encoded_size(launch->size) + 3;
    launches.push_back(std::move(*launch));
  }
  if (launches.empty()) return std::nullopt;

  // The script is as large as all files together and then a third; it is
  // allocated once and every file is encoded straight into it.
  std::string script;
  script.reserve(script_size);
  if (script.capacity() >= large_script) prefer_large_pages(script.data(), script.capacity());
  script += script_prefix;
  std::string piece(read_piece, '\0');
  bool any = false;
  for (const auto& launch : launches) {
    const std::size_t mark = script.size();
    if (any) script += ',';
    script += launch.head;
    if (!append_content(script, launch, piece)) {
      script.resize(mark);
      continue;
    }
    script += "\"}";
    any = true;
  }
  if (!any) return std::nullopt;
  script += script_suffix;
  return script;
}

void hand_off_files(desktop::Window& window, std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return;
  std::optional<std::string> script;
  try {
    script = hand_off_script(paths);
  } catch (const std::bad_alloc&) {
    // Files too large together for this machine's memory are not offered.
    return;
  } catch (const std::length_error&) {
    return;
  }
  if (!script) return;
  // The page may have gone meanwhile; the files are not offered again.
  (void)window.eval(std::move(*script));
}

void hand_off_launch_files(desktop::Window& window, const url::Url& page,
                           desktop::LoadEvent event) {
  if (event == desktop::LoadEvent::started) return;
  if (page.scheme() != "http") return;
  const auto backend = status::backend_origin();
  if (!backend || page.origin() != *backend) return;
  // Only the first finished load of the backend's page takes the list;
  // what arrives later goes to the page on its own (receive_files).
  if (!mark_backend_page_shown()) return;
  // Files that later launches handed over meanwhile go with them.
  queue_collected_files();
  hand_off_files(window, take_pending_files());
}

}  // namespace zirorez::bridge
