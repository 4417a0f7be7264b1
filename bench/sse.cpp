// Server-sent-event reading speed beside the floor set by a plain memchr line
// scan of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <string>

#include "llm/sse.h"

namespace {

constexpr std::size_t kStreamBytes = 10 * 1024 * 1024;
constexpr std::size_t kPieceBytes = 16 * 1024;  // what one network read typically gives

// Small content chunks as a chat endpoint streams them, with an occasional
// comment line.
const std::string& stream() {
  static const std::string text = [] {
    std::string out;
    out.reserve(kStreamBytes + 256);
    for (int i = 0; out.size() < kStreamBytes; ++i) {
      if (i % 50 == 0) out += ": keep-alive\n\n";
      out +=
          "data: "
          "{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
          "\"delta\":{\"content\":\"word ";
      out += std::to_string(i);
      out += "\"}}]}\n\n";
    }
    return out;
  }();
  return text;
}

void BM_SseReader(benchmark::State& state) {
  const std::string& bytes = stream();
  std::size_t events = 0;
  for (auto _ : state) {
    dravik::llm::SseReader reader;
    std::deque<dravik::llm::SseItem> out;
    for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
      reader.feed(std::string_view(bytes).substr(at, kPieceBytes), out);
      events += out.size();
      out.clear();
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SseReader)->Unit(benchmark::kMillisecond);

void BM_MemchrLineScan(benchmark::State& state) {
  const std::string& bytes = stream();
  std::size_t lines = 0;
  for (auto _ : state) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
      ++lines;
      p = lf + 1;
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemchrLineScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
