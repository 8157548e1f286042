// One running instance per user and login session, on the session bus:
// the running instance owns the bus name of the application's identifier
// and answers later launches there. Private to this folder.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/hand_over.h"

namespace zirorez::desktop {

// What a later launch hands over: its files (absolute) and what lets the
// running instance's window come to the front in the user's stead.
struct HandOver {
  std::vector<std::filesystem::path> files;
  std::string activation_token;  // Wayland (XDG_ACTIVATION_TOKEN)
  std::string startup_id;        // X11 (DESKTOP_STARTUP_ID)
};

// The running instance's end: owns the bus name and answers each later
// launch (see instance.cpp for the messages). Hand-overs that are taken
// before `listen` wait for it. Event-loop thread (the default main
// context) only.
class InstanceChannel {
 public:
  using Receiver = std::function<HandOverAnswer(HandOver)>;

  // Takes `connection`'s reference and serves the methods on it.
  InstanceChannel(GDBusConnection* connection, std::string name);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  bool registered() const { return registration_ != 0; }

  // From now on each hand-over goes to `receiver`, and those that waited
  // go now, in their order. `burst_held` tells what the receiver's burst
  // holds, which counts towards max_burst.
  void listen(Receiver receiver, std::function<HandOverSize()> burst_held);
  // The application is closing: every later hand-over is refused, and the
  // bus name is given up (before any refusal reaches its launch) so that
  // the next launch runs as the instance in its place.
  void close();

  // Answers one call of the Open method.
  void answer(GDBusMethodInvocation* invocation);
  // The sender's last word on its batch: taken (Commit), or given up.
  void conclude(const HandOverBatches::Key& key, bool commit);
  // `sender` has left the bus: its batches are dropped.
  void forget(const std::string& sender);

 private:
  HandOverAnswer take(HandOver hand_over);
  HandOverSize held_elsewhere() const;
  void watch(const std::string& sender);
  void unwatch_if_done(const std::string& sender);

  GDBusConnection* connection_;
  unsigned registration_ = 0;
  std::string name_;
  Receiver receiver_;
  std::function<HandOverSize()> burst_held_;
  bool closed_ = false;
  std::vector<HandOver> held_;
  HandOverBatches batches_;
  // The platform data of each complete batch, until its sender's word.
  std::map<HandOverBatches::Key, HandOver> waiting_;
  // A subscription to each sender's leaving, while it has batches here.
  std::map<std::string, unsigned> watches_;
};

}  // namespace zirorez::desktop
