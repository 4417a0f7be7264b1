// Local transcription of the same 5 s recording with the same model, through Dravik's
// transcribe_locally (on its transcription worker) and through a bare program calling
// whisper.cpp with the same parameters, in one run:
//   warm: back to back, alternating, the model loaded on both sides;
//   cold: Dravik's first transcription after the model was loaded in the background (as at
//         start and after a model change), beside the bare program's load and first run;
//   idle: a transcription after 5 s without one (a dictation's recording time), beside the bare
//         program run in a fresh thread after the same pause, as each dictation once was.
// Models: the generated chained model (tiny dimensions, ~40 ms), and generated models with the
// dimensions of whisper's tiny and base models whose decoder ends after the chained phrase, so
// that the encoder costs what a real model's does. DRAVIK_BENCH_MODEL picks one of them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bare_whisper.h"
#include "log/log.h"
#include "models/local_transcription.h"
#include "models/model_cache.h"
#include "support/generated_model.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dravik::testing::GeneratedModel;

constexpr auto kIdle = std::chrono::seconds(5);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ours_once(const std::string& wav, const std::string& model_id) {
  const auto start = Clock::now();
  auto text = dravik::models::transcribe_locally(wav, dravik::Language::Auto, model_id);
  const double took = seconds_since(start);
  if (!text.ok()) {
    std::fprintf(stderr, "%s: %s\n", model_id.c_str(), text.error().c_str());
    std::exit(1);
  }
  return took;
}

// The bare program's run in a thread of its own, started for it.
double bare_in_fresh_thread(dravik::bench::BareWhisper& bare, const std::string& wav) {
  double took = 0;
  std::thread([&] {
    const auto start = Clock::now();
    bare.transcribe(wav, "auto");
    took = seconds_since(start);
  }).join();
  return took;
}

// Each figure is the median, over several rounds, of ours divided by the bare program's in the
// same round, so that a load that comes and goes (a shared machine) meets both sides alike.
void measure(FILE* out, const char* label, const std::string& model_id, const std::string& wav,
             int runs, int rounds) {
  const std::string path = *dravik::models::cached_transcription_model_path(model_id);

  std::vector<double> ours_cold, bare_cold, cold_ratio;
  for (int i = 0; i < rounds; ++i) {
    // Loaded in the background first, as the app does at start and when the model is chosen.
    dravik::models::prepare_whisper_model(std::nullopt);
    dravik::models::prepare_whisper_model(model_id);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ours_cold.push_back(ours_once(wav, model_id));
    const auto start = Clock::now();
    dravik::bench::BareWhisper fresh(path);
    fresh.transcribe(wav, "auto");
    bare_cold.push_back(seconds_since(start));
    cold_ratio.push_back(ours_cold.back() / bare_cold.back());
  }

  dravik::bench::BareWhisper bare(path);
  bare.transcribe(wav, "auto");
  std::vector<double> ours, theirs, warm_ratio;
  for (int i = 0; i < runs; ++i) {
    // Alternate, so that neither side profits from the other's warm caches alone.
    ours.push_back(ours_once(wav, model_id));
    const auto start = Clock::now();
    bare.transcribe(wav, "auto");
    theirs.push_back(seconds_since(start));
    warm_ratio.push_back(ours.back() / theirs.back());
  }

  std::vector<double> ours_idle, bare_idle, idle_ratio;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(kIdle);
    ours_idle.push_back(ours_once(wav, model_id));
    std::this_thread::sleep_for(kIdle);
    bare_idle.push_back(bare_in_fresh_thread(bare, wav));
    idle_ratio.push_back(ours_idle.back() / bare_idle.back());
  }

  std::fprintf(out,
               "%-28s warm: dravik %7.1f ms  bare %7.1f ms  ratio %.3f (goal <= 1.05)\n"
               "%-28s cold: dravik %7.1f ms  bare load+run %7.1f ms  ratio %.3f (goal <= 1.0)\n"
               "%-28s idle: dravik %7.1f ms  bare fresh thread %7.1f ms  ratio %.3f\n",
               label, median(ours) * 1e3, median(theirs) * 1e3, median(warm_ratio), "",
               median(ours_cold) * 1e3, median(bare_cold) * 1e3, median(cold_ratio), "",
               median(ours_idle) * 1e3, median(bare_idle) * 1e3, median(idle_ratio));
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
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

  struct Run {
    const char* label;
    const char* model_id;
    GeneratedModel kind;
    int runs;
  };
  const Run all[] = {
      {"generated chained (32 wide)", "ggml-small.bin", GeneratedModel::Chained, 15},
      {"generated, tiny's dimensions", "ggml-tiny.bin", GeneratedModel::TinySize, 9},
      {"generated, base's dimensions", "ggml-base.bin", GeneratedModel::BaseSize, 5},
  };
  // DRAVIK_BENCH_MODEL=chained, tiny or base measures that model alone.
  const std::string only =
      std::getenv("DRAVIK_BENCH_MODEL") ? std::getenv("DRAVIK_BENCH_MODEL") : "";
  auto chosen = [&](const Run& run) {
    return only.empty() || (only == "chained" && run.kind == GeneratedModel::Chained) ||
           (only == "tiny" && run.kind == GeneratedModel::TinySize) ||
           (only == "base" && run.kind == GeneratedModel::BaseSize);
  };
  for (const Run& run : all) dravik::bench::place_model(run.model_id, run.kind);
  const std::string wav = std::string(dir) + "/recording.wav";
  dravik::testing::write_float_wav(wav, 5 * 16000);

  std::fprintf(terminal, "load average at start: %.2f\n", load_average());
  for (const Run& run : all) {
    if (!chosen(run)) continue;
    measure(terminal, run.label, run.model_id, wav, run.runs, 3);
    std::fflush(terminal);
  }
  std::fprintf(terminal, "load average at end: %.2f\n", load_average());
  fs::remove_all(dir);
  return 0;
}
