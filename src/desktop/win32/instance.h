// One running instance per user and login session on Windows. Private to
// this folder.
//
// Who runs: a mutex named in the session's own namespace (Local\) with the
// user's SID in its name; the launch whose thread owns it is the running
// instance. A closing instance keeps it, with its pipe closed, until its
// webview's browser processes have gone; a launch meanwhile waits, bounded,
// for the mutex and then runs as the instance, or hands over to a launch
// that claimed it first.
//
// The hand-over: a named pipe, whose name carries the user's SID and the
// session's id, that only this user can open (its DACL grants the user
// alone, and its mandatory label keeps processes of a lower integrity
// level from writing to it); the later launch checks, before it sends
// anything, that the pipe's server runs as the same user. On one
// connection the later launch sends its files in pieces of at most
// max_piece, each a message that begins with L'+' (more follow) or L'.'
// (the last), and each answered L"1" (kept; for the last: the batch fits
// and waits) or L"0" (refused whole: the launch runs on its own). After the
// last answer the launch sends L"C" and ends; only then does the running
// instance take the batch. A closing instance answers nothing: it cuts the
// connection, and the launch waits for the mutex. A launch that gave up
// waiting closes the pipe instead, and a running instance that answers
// late (it was stopped, or busy) then drops the batch: no file is shown by
// both. A window message (WM_COPYDATA) was the other way: it cannot tell
// the receiver who sent it, and any process on the same desktop can send
// one.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/hand_over.h"

namespace zirorez::desktop {

// The running instance's end. A thread of its own serves the pipe, one
// later launch at a time; what it receives is handed to the event loop.
class InstanceChannel {
 public:
  // Runs a task on the event-loop thread; false when it cannot.
  using Post = std::function<bool(std::function<void()>)>;
  // Called on the event-loop thread with a later launch's files.
  using Receiver = std::function<HandOverAnswer(std::vector<std::filesystem::path>)>;

  // Takes `mutex`, which the calling thread owns, and serves `pipe_name`
  // from now on.
  InstanceChannel(HANDLE mutex, std::wstring pipe_name, std::wstring user_sid);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Whether the pipe is served (a pipe of that name did not exist yet).
  bool serving() const { return pipe_ != INVALID_HANDLE_VALUE; }

  // From now on hand-overs go to `receiver` through `post`; those taken
  // before go now. `burst_held` (any thread) tells what the receiver's
  // burst holds, which counts towards max_burst. Event-loop thread.
  void listen(Receiver receiver, Post post, std::function<HandOverSize()> burst_held = {});
  // The application is closing: the pipe closes, and later launches wait
  // for the mutex, which is released when the channel goes (on the thread
  // that claimed it) or that thread ends, once the application has waited
  // for its webview's browser processes. Event-loop thread.
  void close();

 private:
  void serve();
  void serve_one();
  // Whether `adding` fits beside what the burst and the waiting hold;
  // none once closed.
  std::optional<bool> has_room(HandOverSize batch, HandOverSize adding);
  HandOverAnswer deliver(std::vector<std::filesystem::path> files);

  HANDLE mutex_;
  std::wstring pipe_name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE stop_ = nullptr;  // an event: the serving thread ends
  std::thread thread_;

  std::mutex lock_;
  Receiver receiver_;
  Post post_;
  std::function<HandOverSize()> burst_held_;
  bool closed_ = false;
  std::vector<std::vector<std::filesystem::path>> held_;
};

// The pipe's name for the program named `identifier`, for this user and
// session; empty when the user cannot be told.
std::wstring instance_pipe_name(std::string_view identifier);

// The files of a piece (without its first unit, L'+' or L'.'): each path
// in UTF-16 followed by one zero unit. Pure; the one below is its inverse.
std::wstring hand_over_message(const std::vector<std::filesystem::path>& files);
// The files of `message`, or none when it is malformed: not whole UTF-16
// units, a path that is empty, not absolute or too long, too many paths,
// or text after the last zero unit.
std::optional<std::vector<std::filesystem::path>> read_hand_over_message(std::wstring_view message);

}  // namespace zirorez::desktop
