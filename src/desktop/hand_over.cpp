/*
 * Measures lists of paths, cuts them into pieces, and joins received pieces into batches again.
 * add() fills a batch until its last piece, and commit() then moves the files out. held_ is the
 * running sum of the batches' sizes: add() raises it, and each removal goes through drop(), which
 * lowers it.
 */
#include "desktop/hand_over.h"

#include <iterator>
#include <utility>

namespace zirorez::desktop {
namespace {

std::size_t bytes_of(const std::filesystem::path& file) {
  return file.native().size() * sizeof(std::filesystem::path::value_type);
}

}  // namespace

HandOverSize size_of(const std::vector<std::filesystem::path>& files) {
  HandOverSize size{files.size(), 0};
  for (const auto& file : files) size.bytes += bytes_of(file);
  return size;
}

bool fits_in_burst(HandOverSize held, HandOverSize adding) {
  // `held` is checked first so that the subtractions cannot wrap below zero. With 65,000 files
  // held, 536 more fit by count and 537 do not.
  return held.files <= max_burst.files && held.bytes <= max_burst.bytes &&
         adding.files <= max_burst.files - held.files &&
         adding.bytes <= max_burst.bytes - held.bytes;
}

std::vector<std::vector<std::filesystem::path>> split_into_pieces(
    const std::vector<std::filesystem::path>& files) {
  std::vector<std::vector<std::filesystem::path>> pieces(1);
  std::size_t bytes = 0;
  for (const auto& file : files) {
    const std::size_t size = bytes_of(file);
    // An empty piece takes whatever comes, so a path larger than max_piece.bytes still gets a
    // piece of its own.
    if (!pieces.back().empty() &&
        (pieces.back().size() == max_piece.files || bytes + size > max_piece.bytes)) {
      pieces.emplace_back();
      bytes = 0;
    }
    pieces.back().push_back(file);
    bytes += size;
  }
  return pieces;
}

HandOverBatches::Step HandOverBatches::add(const Key& key, std::vector<std::filesystem::path> files,
                                           bool last, HandOverSize elsewhere) {
  auto found = batches_.find(key);
  // A piece after the last one costs the sender the whole batch, so a later commit() finds
  // nothing.
  if (found != batches_.end() && found->second.complete) {
    drop(found);
    return Step::refused;
  }
  const HandOverSize size = size_of(files);
  HandOverSize held = held_;
  held += elsewhere;
  if (!fits_in_burst(held, size)) {
    if (found != batches_.end()) drop(found);
    return Step::refused;
  }
  // Made only after the bound check, so a refused first piece leaves no empty entry behind.
  if (found == batches_.end()) found = batches_.emplace(key, Batch{}).first;
  Batch& batch = found->second;
  batch.files.insert(batch.files.end(), std::make_move_iterator(files.begin()),
                     std::make_move_iterator(files.end()));
  batch.size += size;
  held_ += size;
  batch.complete = last;
  return last ? Step::complete : Step::kept;
}

std::optional<std::vector<std::filesystem::path>> HandOverBatches::commit(const Key& key) {
  auto found = batches_.find(key);
  if (found == batches_.end()) return std::nullopt;
  if (!found->second.complete) {
    drop(found);
    return std::nullopt;
  }
  std::vector<std::filesystem::path> files = std::move(found->second.files);
  drop(found);
  return files;
}

void HandOverBatches::cancel(const Key& key) {
  if (auto found = batches_.find(key); found != batches_.end()) drop(found);
}

bool HandOverBatches::forget(const std::string& sender) {
  bool had = false;
  // Keys sort by sender, then number, so 0 finds the sender's first batch and its others follow
  // directly.
  for (auto batch = batches_.lower_bound(Key{sender, 0});
       batch != batches_.end() && batch->first.sender == sender;) {
    // The increment moves on before drop() erases the entry, which invalidates iterators to it.
    drop(batch++);
    had = true;
  }
  return had;
}

bool HandOverBatches::has_sender(const std::string& sender) const {
  const auto batch = batches_.lower_bound(Key{sender, 0});
  return batch != batches_.end() && batch->first.sender == sender;
}

void HandOverBatches::drop(std::map<Key, Batch>::iterator batch) {
  held_.files -= batch->second.size.files;
  held_.bytes -= batch->second.size.bytes;
  batches_.erase(batch);
}

}  // namespace zirorez::desktop
