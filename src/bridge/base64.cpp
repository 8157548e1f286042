#include "bridge/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "bridge/bridge.h"

namespace zirorez::bridge {
namespace base64 {
namespace {

// https://www.rfc-editor.org/rfc/rfc4648#section-4, Table 1.
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so that each table look-up
// writes half a quantum. 8 KiB: stays in the first-level cache.
constexpr std::array<char, 2 * 4096> make_pairs() {
  std::array<char, 2 * 4096> pairs{};
  for (std::size_t v = 0; v < 4096; ++v) {
    pairs[2 * v] = alphabet[v >> 6];
    pairs[2 * v + 1] = alphabet[v & 0x3F];
  }
  return pairs;
}
constexpr std::array<char, 2 * 4096> pairs = make_pairs();

inline std::uint32_t byte_at(const char* p, std::size_t i) {
  return static_cast<unsigned char>(p[i]);
}

// The eight bytes at `p` as one big-endian word: one load and, on a
// little-endian machine, one byte swap, which compilers recognise in the
// masks below.
inline std::uint64_t load_big_endian8(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = (word & 0x00000000FFFFFFFFull) << 32 | (word & 0xFFFFFFFF00000000ull) >> 32;
    word = (word & 0x0000FFFF0000FFFFull) << 16 | (word & 0xFFFF0000FFFF0000ull) >> 16;
    word = (word & 0x00FF00FF00FF00FFull) << 8 | (word & 0xFF00FF00FF00FF00ull) >> 8;
  }
  return word;
}

inline void put_pair(char* out, std::uint64_t value) {
  std::memcpy(out, &pairs[2 * (value & 0xFFF)], 2);
}

}  // namespace

char* encode(std::string_view bytes, char* out) {
  const char* in = bytes.data();
  std::size_t left = bytes.size();
  // 4. Base 64 Encoding: each 24-bit group of input becomes four characters.
  // Twelve bytes at a time, read as two words of which six bytes are used.
  while (left >= 14) {
    const std::uint64_t a = load_big_endian8(in);
    const std::uint64_t b = load_big_endian8(in + 6);
    put_pair(out, a >> 52);
    put_pair(out + 2, a >> 40);
    put_pair(out + 4, a >> 28);
    put_pair(out + 6, a >> 16);
    put_pair(out + 8, b >> 52);
    put_pair(out + 10, b >> 40);
    put_pair(out + 12, b >> 28);
    put_pair(out + 14, b >> 16);
    in += 12;
    out += 16;
    left -= 12;
  }
  while (left >= 3) {
    const std::uint64_t group = byte_at(in, 0) << 16 | byte_at(in, 1) << 8 | byte_at(in, 2);
    put_pair(out, group >> 12);
    put_pair(out + 2, group);
    in += 3;
    out += 4;
    left -= 3;
  }
  // The final quantum: one byte gives two characters and "==", two bytes
  // give three characters and "=".
  if (left == 1) {
    const std::uint32_t group = byte_at(in, 0) << 16;
    *out++ = alphabet[group >> 18];
    *out++ = alphabet[(group >> 12) & 0x3F];
    *out++ = '=';
    *out++ = '=';
  } else if (left == 2) {
    const std::uint32_t group = byte_at(in, 0) << 16 | byte_at(in, 1) << 8;
    *out++ = alphabet[group >> 18];
    *out++ = alphabet[(group >> 12) & 0x3F];
    *out++ = alphabet[(group >> 6) & 0x3F];
    *out++ = '=';
  }
  return out;
}

}  // namespace base64

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64::encoded_size(bytes.size()));
  base64::encode(bytes, out.data() + start);
}

}  // namespace zirorez::bridge
