#include "supervisor/line_classifier.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__) && !defined(ZIROREZ_PORTABLE_SCAN)
#include <emmintrin.h>
#endif

namespace zirorez::supervisor {
namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

std::uint64_t load_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// How many bytes at the start of `bytes` are ASCII, 32 at a time: log
// output is mostly ASCII, and this keeps the check faster than the pipe.
std::size_t ascii_prefix(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t i = 0;
  while (i + 32 <= bytes.size()) {
    const std::uint64_t any = load_word(data + i) | load_word(data + i + 8) |
                              load_word(data + i + 16) | load_word(data + i + 24);
    if ((any & high_bits) != 0) break;
    i += 32;
  }
  while (i < bytes.size() && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

// One block of bytes as two masks: which bytes are not ASCII, and which are
// LFs; the first byte is the lowest bit (or lowest group of bits).
struct BlockMasks {
  std::uint64_t non_ascii;
  std::uint64_t line_feeds;
};

#if defined(__SSE2__) && !defined(ZIROREZ_PORTABLE_SCAN)
constexpr std::size_t block_size = 32;
constexpr unsigned bits_per_byte = 1;

std::uint64_t movemask(__m128i bytes) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes)));
}

BlockMasks scan_block(const char* at) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
  const __m128i line_feed = _mm_set1_epi8('\n');
  return {movemask(low) | (movemask(high) << 16U),
          movemask(_mm_cmpeq_epi8(low, line_feed)) |
              (movemask(_mm_cmpeq_epi8(high, line_feed)) << 16U)};
}
#else
// Eight bytes in a word, the first byte in the lowest bits.
static_assert(std::endian::native == std::endian::little);
constexpr std::size_t block_size = 8;
constexpr unsigned bits_per_byte = 8;

BlockMasks scan_block(const char* at) {
  constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t line_feed_bytes = 0x0A0A0A0A0A0A0A0AULL;
  const std::uint64_t word = load_word(at);
  const std::uint64_t x = word ^ line_feed_bytes;  // an LF byte is now zero
  // The high bit of each zero byte of x, exactly: no carry crosses a byte.
  return {word & high_bits, ~(((x & low_bits) + low_bits) | x | low_bits)};
}
#endif

std::size_t byte_index(std::uint64_t mask) {
  return static_cast<std::size_t>(std::countr_zero(mask)) / bits_per_byte;
}

}  // namespace

// Runs through ignored lines, LF to LF, without keeping a byte: ASCII a
// block at a time, other text through the validator. Stops at the start of
// a line that may be a marked line, at a character cut by the end of
// `bytes`, or at a byte that is not UTF-8.
std::size_t LineClassifier::skip_ignored(std::string_view bytes, std::size_t at) {
  started_ = true;
  mode_ = Mode::ignored;
  const char* data = bytes.data();
  std::size_t i = at;
  while (i < bytes.size()) {
    if (i + block_size <= bytes.size()) {
      const auto [non_ascii, line_feeds] = scan_block(data + i);
      std::uint64_t feeds = line_feeds;
      // Only the ASCII bytes before the first other byte count here.
      if (non_ascii != 0) feeds &= non_ascii - 1;
      for (; feeds != 0; feeds &= feeds - 1) {
        const std::size_t line_feed = i + byte_index(feeds);
        if (next_line_may_be_marked(bytes, line_feed)) return line_feed + 1;
      }
      if (non_ascii == 0) {
        i += block_size;
        continue;
      }
      i += byte_index(non_ascii);
    } else if (static_cast<unsigned char>(data[i]) < 0x80) {
      if (data[i] == '\n' && next_line_may_be_marked(bytes, i)) return i + 1;
      ++i;
      continue;
    }
    i = validate_run(bytes, i);
    if (invalid_ || !validator_.complete()) return i;
  }
  return i;
}

// The ignored line ends at `line_feed`. Whether the line after it starts
// with the markers' first byte, or is not yet known; then it is a fresh
// line for the careful path.
bool LineClassifier::next_line_may_be_marked(std::string_view bytes, std::size_t line_feed) {
  const std::size_t next = line_feed + 1;
  if (next < bytes.size() && bytes[next] != marker_start) return false;
  mode_ = Mode::undecided;
  started_ = false;
  return true;
}

// Checks the run of non-ASCII bytes at `at`. Returns where the run ends, or
// where its first bad byte is.
std::size_t LineClassifier::validate_run(std::string_view bytes, std::size_t at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const auto continuation = [&](std::size_t k) { return k < size && (data[k] & 0xC0U) == 0x80U; };
  std::size_t i = at;
  while (i < size && data[i] >= 0x80) {
    // The common two- and three-byte characters are plainly well-formed: a
    // lead byte that rules out overlong forms and surrogates by itself, and
    // continuation bytes. The validator takes everything else.
    if (validator_.complete()) {
      const unsigned lead = data[i];
      if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
        i += 2;
        continue;
      }
      if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) && continuation(i + 1) &&
          continuation(i + 2)) {
        i += 3;
        continue;
      }
    }
    if (!validator_.feed(bytes.substr(i, 1))) {
      invalid_ = true;
      return i;
    }
    ++i;
  }
  return i;
}

// How much of `bytes` is valid UTF-8, going on from the text before it. At
// the first bad byte the current line is marked invalid.
std::size_t LineClassifier::valid_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII changes nothing while no multi-byte character is open.
    if (validator_.complete()) {
      i += ascii_prefix(bytes.substr(i));
      if (i == bytes.size()) break;
    }
    if (!validator_.feed(bytes.substr(i, 1))) {
      invalid_ = true;
      break;
    }
    ++i;
  }
  return i;
}

// Keeps the line's first bytes until they make a marker or can no longer
// make one; the ready marker is tested first. A marked line is kept whole.
void LineClassifier::take(std::string_view piece) {
  if (piece.empty()) return;
  started_ = true;
  while (!piece.empty() && mode_ == Mode::undecided) {
    line_.push_back(piece.front());
    piece.remove_prefix(1);
    if (line_ == ready_marker) {
      mode_ = Mode::ready;
    } else if (line_ == failed_marker) {
      mode_ = Mode::failed;
    } else if (!ready_marker.starts_with(line_) && !failed_marker.starts_with(line_)) {
      mode_ = Mode::ignored;
      line_.clear();
    }
  }
  if (mode_ == Mode::ready || mode_ == Mode::failed) line_.append(piece);
}

void LineClassifier::start_next_line() {
  mode_ = Mode::undecided;
  started_ = false;
  if (!line_.empty()) {
    line_.clear();
    // A long marked line does not keep its buffer for the rest of the run.
    if (line_.capacity() > 65536) line_.shrink_to_fit();
  }
}

}  // namespace zirorez::supervisor
