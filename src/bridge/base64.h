// The Base64 encoder behind append_base64, for code in this folder that
// encodes a file piece by piece straight into the hand-off script.
#pragma once

#include <cstddef>
#include <string_view>

namespace zirorez::bridge::base64 {

// Characters that `size` bytes take, padding included.
constexpr std::size_t encoded_size(std::size_t size) { return (size + 2) / 3 * 4; }

// Writes the Base64 text of `bytes` to `out`, which has room for
// encoded_size(bytes.size()) characters, and returns the end of what it
// wrote. A text may be encoded in pieces as long as every piece but the
// last holds a multiple of three bytes; only the last piece is padded.
char* encode(std::string_view bytes, char* out);

}  // namespace zirorez::bridge::base64
