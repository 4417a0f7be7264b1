// Local transcription of the same 5 s recording with the same model, through Dravik's
// transcribe_locally and through a bare program calling whisper.cpp with the same parameters,
// in one run. Warm: the model loaded already (each run still makes a fresh inference state,
// as Dravik does); cold: Dravik's first transcription, which loads the model.
// Models: the generated chained model, and a generated model of whisper's base size with
// random weights (its text is noise; its time is a base model's).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bare_whisper.h"
#include "log/log.h"
#include "support/generated_model.h"
#include "models/local_transcription.h"
#include "models/model_cache.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure(FILE* out, const char* label, const std::string& model_id, const std::string& wav,
             int runs) {
  const std::string path = *dravik::models::cached_transcription_model_path(model_id);

  dravik::models::release_whisper_model();
  auto start = Clock::now();
  auto first = dravik::models::transcribe_locally(wav, dravik::Language::Auto, model_id);
  const double ours_cold = seconds_since(start);
  if (!first.ok()) {
    std::fprintf(stderr, "%s: %s\n", label, first.error().c_str());
    std::exit(1);
  }

  start = Clock::now();
  dravik::bench::BareWhisper bare(path);
  const double bare_load = seconds_since(start);

  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    // Alternate, so that neither side profits from the other's warm caches alone.
    start = Clock::now();
    auto text = dravik::models::transcribe_locally(wav, dravik::Language::Auto, model_id);
    ours.push_back(seconds_since(start));
    start = Clock::now();
    bare.transcribe(wav);
    theirs.push_back(seconds_since(start));
    if (!text.ok()) std::exit(1);
  }
  const double ours_warm = median(ours);
  const double bare_warm = median(theirs);
  std::fprintf(out,
      "%-30s warm: dravik %8.1f ms  bare %8.1f ms  ratio %.3f (goal <= 1.03)\n"
      "%-30s cold: dravik %8.1f ms  (%.1f ms more than warm: model load; bare load %.1f ms)\n",
      label, ours_warm * 1e3, bare_warm * 1e3, ours_warm / bare_warm, "", ours_cold * 1e3,
      (ours_cold - ours_warm) * 1e3, bare_load * 1e3);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/dravik-bench-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) return 1;
  ::setenv("HF_HOME", dir, 1);
  dravik::set_log_sinks({}, spdlog::level::off);
  dravik::models::route_whisper_log();
  // The progress lines Dravik writes to standard output are not measured output.
  std::fflush(stdout);
  FILE* terminal = ::fdopen(::dup(1), "w");
  if (terminal == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  dravik::bench::place_model("ggml-tiny.bin", dravik::testing::GeneratedModel::Chained);
  dravik::bench::place_model("ggml-base.bin", dravik::testing::GeneratedModel::BaseSizeRandom);
  const std::string wav = std::string(dir) + "/recording.wav";
  dravik::testing::write_float_wav(wav, 5 * 16000);

  std::vector<std::pair<const char*, std::string>> runs = {
      {"generated (chained, tiny)", "ggml-tiny.bin"}, {"generated (base size, random)", "ggml-base.bin"}};
  for (const auto& [label, model] : runs) {
    measure(terminal, label, model, wav, model == "ggml-tiny.bin" ? 15 : 3);
    std::fflush(terminal);
  }
  fs::remove_all(dir);
  return 0;
}
