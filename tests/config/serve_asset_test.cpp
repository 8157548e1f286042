// The start page as the application's own scheme serves it: the stored
// copy, its per-response style nonce and the policy that admits it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/start_page.h"

namespace zirorez::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::optional<std::string> header(const desktop::AssetResponse& response, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : response.headers) {
    if (key != name) continue;
    EXPECT_FALSE(found) << "header sent twice: " << name;
    found = value;
  }
  return found;
}

// The policy's directives, by name, each with its list of sources.
std::vector<std::pair<std::string, std::vector<std::string>>> directives(
    const std::string& policy) {
  std::vector<std::pair<std::string, std::vector<std::string>>> result;
  std::istringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    if (!(words >> name)) continue;
    std::vector<std::string> sources;
    for (std::string source; words >> source;) sources.push_back(source);
    result.emplace_back(name, sources);
  }
  return result;
}

const std::vector<std::string>* sources_of(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& list,
    std::string_view name) {
  const std::vector<std::string>* found = nullptr;
  for (const auto& [key, sources] : list) {
    if (key != name) continue;
    EXPECT_EQ(found, nullptr) << "directive given twice: " << name;
    found = &sources;
  }
  return found;
}

// The nonce of the page's single style element.
std::optional<std::string> style_nonce(const std::string& body) {
  const std::regex style(R"re(<style nonce="([^"]*)">)re");
  const std::sregex_iterator first(body.begin(), body.end(), style);
  if (std::distance(first, std::sregex_iterator()) != 1) return std::nullopt;
  return (*first)[1].str();
}

// The nonce of the policy's style-src, when it has exactly one.
std::optional<std::string> policy_nonce(const std::vector<std::string>& style_src) {
  std::optional<std::string> nonce;
  for (const std::string& source : style_src) {
    if (!source.starts_with("'nonce-")) continue;
    if (nonce || source.size() <= 8 || source.back() != '\'') return std::nullopt;
    nonce = source.substr(7, source.size() - 8);
  }
  return nonce;
}

TEST(ServeAsset, EveryPathAnswersTheStartPageWithItsPolicy) {
  for (const char* path : {"", "/", "/index.html", "index.html", "/settings", "/a/b?c#d"}) {
    SCOPED_TRACE(path);
    const desktop::AssetResponse response = serve_asset(path);
    EXPECT_EQ(response.mime_type, "text/html");
    EXPECT_THAT(response.body, StartsWith("<!DOCTYPE html>"));
    EXPECT_THAT(response.body, HasSubstr("<title>zirorez</title>"));
    EXPECT_EQ(response.headers.size(), 1u);

    const std::optional<std::string> policy = header(response, "Content-Security-Policy");
    ASSERT_TRUE(policy);
    const auto list = directives(*policy);
    EXPECT_EQ(list.size(), 3u) << *policy;
    EXPECT_EQ(sources_of(list, "script-src"), nullptr);
    const auto* default_src = sources_of(list, "default-src");
    const auto* img_src = sources_of(list, "img-src");
    const auto* style_src = sources_of(list, "style-src");
    ASSERT_TRUE(default_src && img_src && style_src) << *policy;
    EXPECT_EQ(*default_src, (std::vector<std::string>{"'self'"}));
    EXPECT_EQ(*img_src, (std::vector<std::string>{"'self'", "data:"}));
    ASSERT_EQ(style_src->size(), 3u) << *policy;
    EXPECT_EQ((*style_src)[0], "'self'");
    EXPECT_EQ((*style_src)[1], "'unsafe-inline'");

    const std::optional<std::string> nonce = policy_nonce(*style_src);
    ASSERT_TRUE(nonce) << *policy;
    EXPECT_EQ(style_nonce(response.body), nonce);
  }
}

TEST(ServeAsset, EachResponseHasAFreshNonceOfAtLeast128Bits) {
  std::set<std::string> seen;
  for (int load = 0; load < 8; ++load) {
    const desktop::AssetResponse response = serve_asset("/index.html");
    const std::optional<std::string> nonce = style_nonce(response.body);
    ASSERT_TRUE(nonce);
    // Hexadecimal: four bits a character.
    EXPECT_TRUE(std::regex_match(*nonce, std::regex("[0-9a-f]{32,}"))) << *nonce;
    EXPECT_THAT(response.body, Not(HasSubstr(std::string(style_nonce_placeholder))));
    EXPECT_TRUE(seen.insert(*nonce).second) << "nonce repeated: " << *nonce;
  }
}

TEST(ServeAsset, StatusDisplayStartsInItsStartingState) {
  const std::string body = serve_asset("").body;
  for (const char* element : {
           "<p id=\"state\">Starting zirorez\u2026</p>",
           "<div id=\"bar\" class=\"bar\"></div>",
           "<p id=\"why\"></p>",
       }) {
    EXPECT_THAT(body, HasSubstr(element));
  }
  const std::size_t state = body.find("id=\"state\"");
  const std::size_t bar = body.find("id=\"bar\"");
  const std::size_t why = body.find("id=\"why\"");
  EXPECT_LT(body.find("<svg"), state);
  EXPECT_LT(state, bar);
  EXPECT_LT(bar, why);
  EXPECT_THAT(body, Not(HasSubstr("<script")));
}

TEST(StoredStartPage, IsTheSourcePageBrotliCompressed) {
  std::ifstream file(ZIROREZ_START_PAGE_SOURCE, std::ios::binary);
  ASSERT_TRUE(file) << ZIROREZ_START_PAGE_SOURCE;
  const std::string source{std::istreambuf_iterator<char>(file), {}};

  const std::optional<std::string> page = decompress_start_page();
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, source);
  EXPECT_GT(page->size(), stored_start_page().size());
  EXPECT_THAT(*page, HasSubstr(std::string(style_nonce_placeholder)));
}

}  // namespace
}  // namespace zirorez::config
