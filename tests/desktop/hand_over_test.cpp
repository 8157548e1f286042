// A later launch's files in pieces, joined at the running instance into
// its batch, and the bound of a burst.
#include "desktop/hand_over.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zirorez::desktop {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Step = HandOverBatches::Step;

// `count` paths of `bytes` bytes each (as this platform stores them).
Paths paths(std::size_t count, std::size_t bytes, char letter = 'a') {
  const std::size_t units = bytes / sizeof(std::filesystem::path::value_type);
  Paths files;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "/" + std::to_string(i) + letter;
    name.resize(units, letter);
    files.emplace_back(name);
  }
  return files;
}

Paths joined(const std::vector<Paths>& pieces) {
  Paths all;
  for (const Paths& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

TEST(HandOverPieces, EachPieceStaysWithinItsShareAndTheOrderIsKept) {
  struct Case {
    const char* name;
    Paths files;
    std::size_t pieces;
  };
  const std::size_t big = max_piece.bytes / 4;
  const Case table[] = {
      {"no files: one empty piece", {}, 1},
      {"a few", paths(3, 64), 1},
      {"exactly a piece's files", paths(max_piece.files, 64), 1},
      {"one file more", paths(max_piece.files + 1, 64), 2},
      {"5,000 files", paths(5000, 64), 2},
      {"long paths fill a piece by its bytes", paths(9, big), 3},
      {"one path as long as a piece", paths(1, max_piece.bytes), 1},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.name);
    const auto pieces = split_into_pieces(row.files);
    EXPECT_EQ(pieces.size(), row.pieces);
    for (const Paths& piece : pieces) {
      EXPECT_LE(size_of(piece).files, max_piece.files);
      EXPECT_LE(size_of(piece).bytes, max_piece.bytes);
    }
    EXPECT_EQ(joined(pieces), row.files);
  }
}

TEST(HandOverBatches, PiecesAreJoinedAndTakenOnlyOnTheSendersCommit) {
  HandOverBatches batches;
  const Paths files = paths(5000, 64);
  const auto pieces = split_into_pieces(files);
  ASSERT_EQ(pieces.size(), 2u);
  const HandOverBatches::Key key{":1.7", 42};
  // Another sender's batch in between changes nothing of this one.
  EXPECT_EQ(batches.add(key, pieces[0], false, {}), Step::kept);
  EXPECT_EQ(batches.add({":1.8", 42}, {"/other"}, true, {}), Step::complete);
  EXPECT_EQ(batches.add(key, pieces[1], true, {}), Step::complete);
  EXPECT_EQ(batches.held(), (HandOverSize{5001, size_of(files).bytes + size_of({"/other"}).bytes}));
  EXPECT_EQ(batches.commit(key), files);
  EXPECT_EQ(batches.commit(key), std::nullopt) << "taken once";
  EXPECT_EQ(batches.commit({":1.8", 42}), Paths{"/other"});
  EXPECT_EQ(batches.held(), HandOverSize{});
}

TEST(HandOverBatches, WhatASenderGaveUpOnIsNeverTaken) {
  struct Case {
    const char* name;
    void (*end)(HandOverBatches&, const HandOverBatches::Key&);
  };
  const Case table[] = {
      {"cancelled after its last piece",
       [](HandOverBatches& b, const HandOverBatches::Key& k) { b.cancel(k); }},
      {"its sender left the bus",
       [](HandOverBatches& b, const HandOverBatches::Key& k) { EXPECT_TRUE(b.forget(k.sender)); }},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.name);
    HandOverBatches batches;
    const HandOverBatches::Key key{":1.9", 7};
    EXPECT_EQ(batches.add(key, {"/a"}, false, {}), Step::kept);
    EXPECT_EQ(batches.add(key, {"/b"}, true, {}), Step::complete);
    row.end(batches, key);
    EXPECT_FALSE(batches.has_sender(key.sender));
    EXPECT_EQ(batches.commit(key), std::nullopt);
    EXPECT_EQ(batches.held(), HandOverSize{});
  }
  // A commit before the last piece drops what came.
  HandOverBatches batches;
  EXPECT_EQ(batches.add({":2.1", 1}, {"/a"}, false, {}), Step::kept);
  EXPECT_EQ(batches.commit({":2.1", 1}), std::nullopt);
  EXPECT_EQ(batches.held(), HandOverSize{});
  // A piece after the last is refused, and the batch with it.
  EXPECT_EQ(batches.add({":2.2", 1}, {"/a"}, true, {}), Step::complete);
  EXPECT_EQ(batches.add({":2.2", 1}, {"/b"}, true, {}), Step::refused);
  EXPECT_EQ(batches.commit({":2.2", 1}), std::nullopt);
}

TEST(HandOverBatches, ABatchThatWouldPassTheBurstsBoundIsRefusedWhole) {
  const std::size_t path_bytes = 256;
  const std::size_t fill = max_burst.bytes / path_bytes;
  struct Case {
    const char* name;
    HandOverSize elsewhere;  // what the burst holds already
    Paths first;             // one batch's first piece
    Paths second;            // and its last
    Step second_step;
  };
  const Case table[] = {
      {"a batch beside an empty burst",
       {},
       paths(2000, path_bytes),
       paths(2000, path_bytes),
       Step::complete},
      {"up to the bound in files",
       {max_burst.files - 4000, 0},
       paths(2000, 64),
       paths(2000, 64),
       Step::complete},
      {"one file past it",
       {max_burst.files - 3999, 0},
       paths(2000, 64),
       paths(2000, 64),
       Step::refused},
      {"past it in bytes",
       {fill - 10, (fill - 10) * path_bytes},
       paths(5, path_bytes),
       paths(6, path_bytes),
       Step::refused},
      {"a burst full already", max_burst, paths(0, 0), paths(1, 64), Step::refused},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.name);
    HandOverBatches batches;
    const HandOverBatches::Key key{":3.1", 1};
    const Step first = batches.add(key, row.first, false, row.elsewhere);
    if (first == Step::refused) {
      EXPECT_EQ(row.second_step, Step::refused);
    } else {
      EXPECT_EQ(batches.add(key, row.second, true, row.elsewhere), row.second_step);
    }
    if (row.second_step == Step::refused) {
      // Nothing of it is held, or taken.
      EXPECT_EQ(batches.held(), HandOverSize{});
      EXPECT_EQ(batches.commit(key), std::nullopt);
    } else {
      Paths all = row.first;
      all.insert(all.end(), row.second.begin(), row.second.end());
      EXPECT_EQ(batches.commit(key), all);
    }
  }
  // Batches being joined count against each other.
  HandOverBatches batches;
  EXPECT_EQ(batches.add({":4.1", 1}, paths(max_burst.files / 2, 64), false, {}), Step::kept);
  EXPECT_EQ(batches.add({":4.2", 1}, paths(max_burst.files / 2, 64, 'b'), false, {}), Step::kept);
  EXPECT_EQ(batches.add({":4.3", 1}, {"/c"}, true, {}), Step::refused);
}

TEST(HandOverBatches, FitsInBurstAtItsEdges) {
  EXPECT_TRUE(fits_in_burst({}, max_burst));
  EXPECT_FALSE(fits_in_burst({}, {max_burst.files + 1, 0}));
  EXPECT_FALSE(fits_in_burst({}, {0, max_burst.bytes + 1}));
  EXPECT_TRUE(fits_in_burst({max_burst.files - 1, 0}, {1, 0}));
  EXPECT_FALSE(fits_in_burst({max_burst.files, 0}, {1, 0}));
  // No wrap-around for a held size past the bound.
  EXPECT_FALSE(fits_in_burst({max_burst.files + 5, 0}, {0, 0}));
}

}  // namespace
}  // namespace zirorez::desktop
