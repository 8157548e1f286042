// What later launches hand the running instance, as both platforms' channels
// carry it: a later launch's files go in pieces of a bounded size, which the
// running instance joins into the launch's batch; the batch is taken only
// once the launch has confirmed, after its last piece was answered, that it
// has not given up meanwhile. What all launches of one burst hand over is
// bounded, and a launch that would take a burst past the bound is refused
// whole, and runs on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zirorez::desktop {

// The size of a list of paths: how many, and their bytes as this platform
// stores them (UTF-16 on Windows, so two for each unit).
struct HandOverSize {
  std::size_t files = 0;
  std::size_t bytes = 0;

  HandOverSize& operator+=(const HandOverSize& other) {
    files += other.files;
    bytes += other.bytes;
    return *this;
  }
  friend bool operator==(const HandOverSize&, const HandOverSize&) = default;
};
HandOverSize size_of(const std::vector<std::filesystem::path>& files);

// The bound of one burst: what every later launch of it hands over, the
// batches still being joined included. A file manager hands over what the
// user selected, one launch per file or all in one: 65,536 files is more
// than any selection a user makes by hand, and 16 MiB of paths holds them
// at 256 bytes each, or a whole Linux command line (2 MiB at the default
// stack limit) made absolute several times over. Paths are only a small
// part of what a file costs the shell (each is read and encoded), and the
// bound keeps what they take of the shell's memory to a few tens of MiB.
inline constexpr HandOverSize max_burst{65'536, 16u << 20};

// Whether `adding` fits beside `held` within max_burst.
bool fits_in_burst(HandOverSize held, HandOverSize adding);

// One message's share: at most this many files, and this many bytes of
// paths. A single path is always shorter (see the platforms' own limit).
inline constexpr HandOverSize max_piece{4096, 1u << 20};

// `files` in pieces of at most max_piece each, in their order; one empty
// piece for no files.
std::vector<std::vector<std::filesystem::path>> split_into_pieces(
    const std::vector<std::filesystem::path>& files);

// The batches being joined at the running instance, each named by its
// sender (the later launch's connection) and the sender's number for it.
// Not thread-safe.
class HandOverBatches {
 public:
  struct Key {
    std::string sender;
    std::uint64_t batch = 0;
    auto operator<=>(const Key&) const = default;
  };
  enum class Step {
    kept,      // a piece, and more are to come
    complete,  // the last piece: the batch waits for its sender's commit
    refused,   // not taken: the batch is dropped whole
  };

  // Adds a piece of the batch `key`; `last` marks its last. Refused when
  // the batch was complete already, or when it would take what the
  // batches hold, with `elsewhere` (the burst being collected), past
  // max_burst.
  Step add(const Key& key, std::vector<std::filesystem::path> files, bool last,
           HandOverSize elsewhere);
  // The batch's files, taken out, when it is complete; none otherwise (an
  // unknown batch, or one still being joined, which is dropped).
  std::optional<std::vector<std::filesystem::path>> commit(const Key& key);
  // Drops the batch: its sender has given up.
  void cancel(const Key& key);
  // Drops every batch of `sender`: it is gone. Whether it had any.
  bool forget(const std::string& sender);
  // Whether `sender` has a batch here.
  bool has_sender(const std::string& sender) const;
  // What the batches hold, all told.
  HandOverSize held() const { return held_; }

 private:
  struct Batch {
    std::vector<std::filesystem::path> files;
    HandOverSize size;
    bool complete = false;
  };
  void drop(std::map<Key, Batch>::iterator batch);

  std::map<Key, Batch> batches_;
  HandOverSize held_;
};

}  // namespace zirorez::desktop
