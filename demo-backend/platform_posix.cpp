// The Linux side of the demo backend: SHA-256 by OpenSSL, and standard
// output that survives a closed pipe.
#include <openssl/evp.h>

#include <csignal>

#include "ledger.h"

namespace zirorez_demo {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

void prepare_standard_output() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zirorez_demo
