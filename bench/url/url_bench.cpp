// Speed of the URL parser: a corpus of everyday URLs (parse and origin
// serialization per URL), and 1 MiB inputs of shapes that a careless
// parser handles in quadratic time.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

namespace url = zirorez::url;

constexpr std::size_t kMiB = 1024 * 1024;

const std::vector<std::string> kCorpus = {
    "http://127.0.0.1:8765/",
    "http://127.0.0.1:8765/reports?id=3#top",
    "HTTP://127.1:9000",
    "http://127.0.0.1:8765/static/js/app.3f9a1c.js",
    "http://127.0.0.1:8765/api/statements/2024-11?account=DE89370400440532013000&format=json",
    "http://localhost:8765/",
    "https://www.example.com/",
    "https://user:secret@example.com:8443/path/to/resource.html?query=value&other=1#section-2",
    "https://en.wikipedia.org/wiki/Bank_statement",
    "https://www.google.com/search?q=url+parser&hl=en&source=hp",
    "https://github.com/whatwg/url/blob/main/url.bs#L1200",
    "https://xn--nxasmq6b.example/",
    "https://b\xC3\xBC"
    "cher.example/katalog?seite=2",
    "http://[::1]:8080/index.html",
    "http://[2001:db8::ff00:42:8329]/",
    "http://0x7f.0.0.1/",
    "http://2130706433/",
    "ftp://ftp.example.org/pub/file.tar.gz",
    "ws://127.0.0.1:8765/socket",
    "file:///C:/Users/someone/Documents/statement.pdf",
    "file:///home/someone/statement%20march.csv",
    "blob:http://127.0.0.1:8765/0b5e8c1a-9f3e-4c1d-8a0b-3e2f1d4c5b6a",
    "data:text/html;charset=utf-8,%3Ch1%3EHello%3C%2Fh1%3E",
    "data:image/"
    "png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg"
    "==",
    "about:blank",
    "about:srcdoc",
    "mailto:someone@example.com?subject=Statement",
    "zirorez://localhost/index.html",
    "http://127.0.0.1:8765/a/./b/../c//d?x=%20y",
    "  http://127.0.0.1:8765/with spaces\t/and\ttabs  ",
};

void BM_ParseAndOrigin(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : kCorpus) {
      auto parsed = url::parse(text);
      benchmark::DoNotOptimize(parsed);
      if (parsed) {
        std::string origin = parsed->origin();
        benchmark::DoNotOptimize(origin);
      }
    }
  }
  // Shown as time per URL.
  state.counters["per_url"] = benchmark::Counter(
      static_cast<double>(kCorpus.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseAndOrigin);

void BM_ParseHref(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : kCorpus) {
      auto parsed = url::parse(text);
      if (parsed) {
        std::string href = parsed->href();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  state.counters["per_url"] = benchmark::Counter(
      static_cast<double>(kCorpus.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseHref);

// A large input: `prefix`, then `unit` repeated to fill state.range(0) MiB,
// then `suffix`. Each shape runs at 1, 4 and 16 MiB: linear time shows as
// nearly the same bytes per second at each size (quadratic time would lose a
// factor of four per step; at 16 MiB memory traffic alone costs some speed,
// as the plain long path shows).
void large_input(benchmark::State& state, const char* prefix, const char* unit,
                 const char* suffix) {
  const auto size = static_cast<std::size_t>(state.range(0)) * kMiB;
  const std::string unit_text = unit;
  std::string input = prefix;
  while (input.size() + unit_text.size() <= size) input += unit_text;
  input += suffix;

  for (auto _ : state) {
    auto parsed = url::parse(input);
    benchmark::DoNotOptimize(parsed);
    if (parsed) {
      std::string href = parsed->href();
      benchmark::DoNotOptimize(href);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

#define ZIROREZ_LARGE_INPUT(name, prefix, unit, suffix) \
  BENCHMARK_CAPTURE(large_input, name, prefix, unit, suffix) \
      ->Arg(1) \
      ->Arg(4) \
      ->Arg(16) \
      ->Unit(benchmark::kMillisecond)

ZIROREZ_LARGE_INPUT(long_path, "http://127.0.0.1/", "a", "");
ZIROREZ_LARGE_INPUT(many_segments, "http://127.0.0.1", "/a", "");
ZIROREZ_LARGE_INPUT(many_slashes, "http://127.0.0.1", "/", "");
ZIROREZ_LARGE_INPUT(many_dot_segments, "http://127.0.0.1/", "a/../", "");
ZIROREZ_LARGE_INPUT(many_parent_segments, "http://127.0.0.1/", "../", "");
ZIROREZ_LARGE_INPUT(many_percent_signs_in_path, "http://127.0.0.1/", "%", "");
ZIROREZ_LARGE_INPUT(many_encoded_bytes_in_path, "http://127.0.0.1/", "\xC3\xA9 ", "");
ZIROREZ_LARGE_INPUT(long_host, "http://", "a", "/");
ZIROREZ_LARGE_INPUT(long_non_ascii_host, "http://", "\xC3\xA9", "/");
ZIROREZ_LARGE_INPUT(many_dots_in_host, "http://", ".", "/");
ZIROREZ_LARGE_INPUT(many_labels_in_host, "http://", "a.", "/");
ZIROREZ_LARGE_INPUT(many_percent_signs_in_host, "http://", "%41", "/");
ZIROREZ_LARGE_INPUT(long_ipv4_number, "http://", "0", "/");
ZIROREZ_LARGE_INPUT(long_opaque_host, "web+demo://", "a", "/");
ZIROREZ_LARGE_INPUT(long_ipv6, "http://[", "1:", "]/");
ZIROREZ_LARGE_INPUT(many_at_signs, "http://", "a@", "h/");
ZIROREZ_LARGE_INPUT(long_userinfo, "http://", "a:", "@h/");
ZIROREZ_LARGE_INPUT(long_port, "http://h:", "0", "/");
ZIROREZ_LARGE_INPUT(long_query, "http://h/?", "a=%20&", "");
ZIROREZ_LARGE_INPUT(long_fragment, "http://h/#", "a b", "");
ZIROREZ_LARGE_INPUT(long_scheme_without_colon, "", "a", "");
ZIROREZ_LARGE_INPUT(long_opaque_path, "data:", "a ", "#x");
ZIROREZ_LARGE_INPUT(many_spaces_around, "", " ", "http://h/");
ZIROREZ_LARGE_INPUT(many_tabs_inside, "http://h/", "\ta", "");
ZIROREZ_LARGE_INPUT(many_spaces_in_opaque_path, "web+demo:", " ", "?");

}  // namespace
