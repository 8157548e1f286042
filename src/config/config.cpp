#include "config/config.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/hex.h"
#include "base/random.h"
#include "config/start_page.h"

namespace zirorez::config {
namespace {

static_assert(content_security_policy.find("style-src ") != std::string_view::npos,
              "the per-response nonce is added to the policy's style-src");

// 128 bits: more than a page load could ever be guessed against.
constexpr std::size_t nonce_bytes = 16;

// A fresh nonce as lower-case hexadecimal, or none when the operating system
// gives no random bytes.
std::optional<std::string> make_nonce() {
  std::array<unsigned char, nonce_bytes> bytes{};
  if (!random::fill(bytes)) return std::nullopt;
  return hex::lower_case(bytes);
}

// The configured policy with the source 'nonce-<nonce>' added at the end of
// its style-src directive.
std::string policy_with_style_nonce(std::string_view nonce) {
  std::string policy(content_security_policy);
  const std::size_t directive = policy.find("style-src ");
  const std::size_t end = policy.find(';', directive);
  policy.insert(end == std::string::npos ? policy.size() : end,
                " 'nonce-" + std::string(nonce) + "'");
  return policy;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::string> decompress_start_page() {
  using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                        &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  const std::span<const unsigned char> stored = stored_start_page();
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  std::string page;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    page.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return page;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

// The start page is the only asset, so the path is not looked at. When the
// page cannot be produced (stored bytes that do not decode, or no random
// bytes for a nonce) the answer is an empty page under the configured
// policy: a blank window, never a page whose nonce could be predicted.
desktop::AssetResponse serve_asset(std::string_view /*path*/) {
  desktop::AssetResponse response;
  response.mime_type = "text/html";

  std::optional<std::string> page = decompress_start_page();
  const std::optional<std::string> nonce = make_nonce();
  if (!page || !nonce) {
    response.headers.emplace_back("Content-Security-Policy", content_security_policy);
    return response;
  }
  replace_all(*page, style_nonce_placeholder, *nonce);
  response.body = std::move(*page);
  response.headers.emplace_back("Content-Security-Policy", policy_with_style_nonce(*nonce));
  return response;
}

}  // namespace zirorez::config
