// The Windows side of the demo backend: SHA-256 by the system's own
// cryptography (BCrypt), so that it needs no library beside it, and standard
// output in binary mode.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>

#include "ledger.h"

namespace zirorez_demo {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  // BCryptHash takes a ULONG length: larger inputs go in pieces through a
  // hash object.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return {};
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  constexpr std::size_t piece = std::size_t{1} << 30;
  for (std::size_t at = 0; ok && at < bytes.size(); at += piece) {
    const std::size_t length = std::min(piece, bytes.size() - at);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at));
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, data, static_cast<ULONG>(length), 0));
  }
  if (ok) {
    ok =
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  }
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return {};
  return hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Windows writes no SIGPIPE; text mode would end lines in CR LF.
void prepare_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace zirorez_demo
