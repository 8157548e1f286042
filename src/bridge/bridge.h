// What the shell does for the page it hosts: hands it the launch files, and
// keeps it on the backend and the start page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"
#include "url/url.h"

namespace zirorez::bridge {

// Largest launch file handed to the page, in bytes.
inline constexpr std::uintmax_t max_launch_file_size = 104'857'600;

// The files waiting for the backend's page, under their own lock.
void queue_pending_files(std::vector<std::filesystem::path> files);
std::vector<std::filesystem::path> take_pending_files();

// The page-load hook of `app`'s main window: on the first finished load of
// a page on the backend origin, hands the pending launch files to the main
// window's page (hand_off_files). Later loads (a reload) hand nothing
// again. Event-loop thread.
void hand_off_launch_files(const desktop::AppHandle& app, const url::Url& page,
                           desktop::LoadEvent event);

// Hands these files to the page now, in one change event: the page's first
// multi-file input that is not a folder picker gets them (waiting up to 30
// seconds for one), as if the user had picked them. Files that cannot be
// read, are not regular files (a FIFO, a device), or are larger than
// max_launch_file_size, are skipped; when none is left, nothing is
// evaluated. Nothing is reported.
//
// The files are examined, opened and read on a thread of the hand-off's
// own, never on the event-loop thread: a file that stalls holds up its own
// hand-off only, never the window, a later launch or the program's end.
// They go in several evaluations (HandOffPieces), each sent once the one
// before has completed; the next is read and encoded while the page runs
// one, so that the program holds two pieces at most. A page that navigates
// or reloads meanwhile gets nothing (the rest is dropped); an evaluation
// that fails ends this hand-off and nothing else. Deliveries to the same
// window may overlap: each has its own receiver in the page and its own
// change event. Returns at once; without a window (null), the files are
// dropped. Any thread.
void hand_off_files(const std::shared_ptr<desktop::Window>& window,
                    std::vector<std::filesystem::path> paths);

// Base64 characters of file content in one evaluation of a hand-off, at
// most; a multiple of four, of three bytes each.
inline constexpr std::size_t hand_off_piece_size = 1 << 20;

// The receiver that the first evaluation of a hand-off (HandOffPieces)
// installs in the page, as the local `r`, under the name `key` that the
// evaluation declares before it. a(b64) appends a piece of the current
// file, decoded at once: by the engine's own Base64 decoder where it has
// one (Uint8Array.fromBase64), which takes a piece in about a third of the
// time of atob and a loop over its characters; by that loop where it has
// not. Each piece becomes a Blob at once: the engine stores it while the
// next piece comes, and a File made of Blobs refers to them, where one made
// of byte arrays copies them all at the end (1.5 s for 100 MiB in
// WebKitGTK, against 0.4 s spread over the pieces). f(name,type) makes the
// current file a File; d() drops what the current file had; g() removes
// the receiver and gives the files to the page: it waits up to 30 seconds
// for a multi-file input that is not a folder picker, gives it the files
// as if the user had picked them, and tells the page with a bubbling
// change event.
inline constexpr std::string_view hand_off_receiver =
    "var files=[],parts=[],r={a:Uint8Array.fromBase64?"
    "function(b){parts.push(new Blob([Uint8Array.fromBase64(b)]));}:"
    "function(b){var s=atob(b),a=new Uint8Array(s.length);"
    "for(var i=0;i<s.length;i++)a[i]=s.charCodeAt(i);parts.push(new Blob([a]));},"
    "f:function(n,t){files.push(new File(parts,n,{type:t}));parts=[];},"
    "d:function(){parts=[];},"
    "g:function(){delete window[key];if(!files.length)return;var t0=Date.now();"
    "(function give(){var input="
    "document.querySelector('input[type=file][multiple]:not([webkitdirectory])');"
    "if(!input){if(Date.now()-t0<30000)setTimeout(give,200);return;}"
    "var dt=new DataTransfer();files.forEach(function(f){dt.items.add(f);});"
    "input.files=dt.files;input.dispatchEvent(new Event('change',{bubbles:true}));})();}};"
    "Object.defineProperty(window,key,{value:r,configurable:true});";

// The evaluations of one hand-off, made one at a time. The first installs a
// receiver in the page, under a name of its own; each appends file content
// to it, decoded at once into bytes, or closes a file with its name and
// type (both quoted by status::quote_for_script), or drops a file that
// could not be read to its end; the last gives the files to the page's
// input. Each evaluation's value is true when the receiver was there, false
// when the page has gone.
class HandOffPieces {
 public:
  // Examines the files (each as it is when the constructor runs); each is
  // checked again once opened (it must still be a regular file within the
  // largest size) and while read (it must not grow past it).
  explicit HandOffPieces(const std::vector<std::filesystem::path>& paths);
  HandOffPieces(const HandOffPieces&) = delete;
  HandOffPieces& operator=(const HandOffPieces&) = delete;
  ~HandOffPieces();

  // Whether no file could be examined: then there is nothing to evaluate.
  bool empty() const;
  // The next evaluation; absent after the last. Reads at most
  // hand_off_piece_size / 4 * 3 bytes of the files.
  std::optional<std::string> next();
  // The evaluation that removes the receiver, for a hand-off given up.
  std::string abandon() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Records that the backend's page has finished its first load. Returns
// whether this call recorded it (false when it was recorded before).
bool mark_backend_page_shown();
// Whether the backend's page has finished its first load in this run.
bool backend_page_was_shown();
// Forgets it, for a new backend run: that backend's first load hands the
// files waiting then.
void forget_backend_page_shown();

// ------------------------------------------- files from later launches ----

// Where the shell stands when files from a later launch arrive, or when a
// burst of them is due for the page.
enum class BackendStage {
  starting,  // the backend's page has not finished its first load yet
  shown,     // the backend's page has loaded
  failed,    // the backend could not be started, or its page was given up
  ended,     // the backend has ended by itself
  closing,   // the application is on its way out
};

// The stage now, from what the shell has recorded. Any thread.
BackendStage backend_stage();
// Records that the application is on its way out (the exit request).
void record_closing();

// Whether a later launch's files are taken at `stage`: always, but while
// closing, when the later launch must run on its own so as not to lose
// them.
desktop::HandOverAnswer answer_at(BackendStage stage);

// Whether a later launch at `stage` starts the backend again: when it has
// failed or ended, the user starting the program again asks for a working
// one (and the launch's files then go to the new backend's page).
bool starts_backend_again(BackendStage stage);

// What becomes of a burst of received files that is due at `stage`.
enum class BurstAction {
  queue,     // into pending_files: they go with the first load
  hand_off,  // to the page now, in one change event
  drop,      // nothing can receive them
};
BurstAction burst_action_at(BackendStage stage);

// Whether files received at `stage` reach the page, now or with its first
// load (a drop cursor's "copy"), rather than nothing (its "no"). takes_files
// asks it of the stage now; it is the builder's takes_files.
bool takes_files_at(BackendStage stage);
bool takes_files();

// Files from later launches that arrive close together (a file manager
// starts one launch per selected file) and go to the page as one: a burst
// is due once `quiet` has passed without another arrival, and at the
// latest `longest` after its first. Not thread-safe; used on the
// event-loop thread.
//
// A later launch reaches the running instance a few milliseconds after
// its start, before the toolkit is loaded, so the launches of one burst
// arrive close together: of fifteen started at once, no two arrived more
// than 9 ms apart on two cores, 24 ms on a machine busy with other builds
// (tests/e2e/bench_single_instance.py). `quiet` leaves more than twice
// that, and keeps an open that the user makes seconds later an event of
// its own.
class Burst {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds quiet{60};
  static constexpr std::chrono::milliseconds longest{2000};

  // Adds `files` at `now`, after those already collected.
  void add(std::vector<std::filesystem::path> files, Clock::time_point now);
  // When the burst collected so far is due; absent when none is collected.
  std::optional<Clock::time_point> due() const;
  // The files collected, in arrival order; the burst is then empty.
  std::vector<std::filesystem::path> take();
  // What the burst holds now.
  desktop::HandOverSize size() const { return size_; }

 private:
  std::vector<std::filesystem::path> files_;
  desktop::HandOverSize size_;
  std::optional<Clock::time_point> first_;
  Clock::time_point last_;
};

// The hand-over hook: takes a later launch's files, or those dropped on
// the window or chosen with File › Open…, into the burst (or refuses them
// while closing) and hands each burst, once due, to the page, to
// pending_files or to nothing, as the stage then says. Event-loop thread.
desktop::HandOverAnswer receive_files(const desktop::AppHandle& app,
                                      std::vector<std::filesystem::path> files);
// What the burst that receive_files collects holds now (the builder's
// burst_held). Any thread.
desktop::HandOverSize collected_size();

// The media type named by the extension of the last component of a path
// (see final_component).
std::string_view media_type_for(const std::filesystem::path& file_name);

// The extensions of media_type_for's table, lower case, in its order: the
// documents the program reads.
std::vector<std::string> document_extensions();

// RFC 4648 Base64 (standard alphabet, padded), appended to `out`.
void append_base64(std::string& out, std::string_view bytes);

// The navigation hook for a platform that serves its pages as `serving`
// does: page::allow_navigation with what the shell knows at the time of
// each navigation (status::backend_origin, status::backend_ended,
// status::handed_over). The first navigation to the backend origin that it
// admits is the hand-over, which it records.
desktop::NavigationHook navigation_hook(page::AssetServing serving);

// The new-window hook: every request is denied.
desktop::NewWindowResponse refuse_new_window(const url::Url& target,
                                             const desktop::NewWindowFeatures& features);

}  // namespace zirorez::bridge
