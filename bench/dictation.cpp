// Stop-to-paste time of a 5 s dictation through the real `dravik` executable (Xvfb, the test
// PulseAudio, a fresh home, no persona: the transcript is pasted into a focused X client),
// beside a bare whisper.cpp program on the same WAV file, model and parameters, in one run.
// Cold: the first dictation after a start (it loads the model); warm: the next one.
// The app's DRAVIK_TRACE stamps split its time into phases, so the overhead can be placed.
// The model is the generated chained one (32 wide, a fixed transcript), so that the fixed costs
// around the inference stand out; DRAVIK_BENCH_MODEL=tiny or =base takes a generated model with
// the dimensions of whisper's tiny or base model and a decoder that ends after the same phrase
// (its encoder costs what a real model's does). DRAVIK_BENCH_RUNS sets the number of starts.
// The app loads the chosen model in the background at start, so its cold dictation is warm.

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_runner.h"
#include "audio/microphone.h"
#include "bare_whisper.h"
#include "models/model_cache.h"
#include "state/app_state.h"
#include "state/app_state_dump.h"
#include "state/state_persistence.h"
#include "support/focused_x_client.h"
#include "support/generated_model.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "whole_app.h"

namespace {

namespace fs = std::filesystem;
using dravik::bench::read_file;
using dravik::bench::read_trace;
using dravik::testing::BackgroundProcess;
using dravik::testing::run_command;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 20;
constexpr double kGoalOverhead = 0.05;
// The transcription language of the state the app starts with (English, by default): the bare
// program transcribes in it too, since "auto" costs a detection pass of its own.
constexpr const char* kAppLanguage = "en";
constexpr std::uintmax_t kFiveSecondsBytes = 5 * 16000 * 4;  // mono float at 16 kHz

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::optional<fs::path> newest_recording(const fs::path& audio_dir) {
  std::optional<fs::path> newest;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(audio_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("recording_", 0) != 0 || name.find("output") != std::string::npos) continue;
    if (!newest || fs::last_write_time(entry.path()) > fs::last_write_time(*newest))
      newest = entry.path();
  }
  return newest;
}

std::uintmax_t size_of(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

// One dictation's stamps, in seconds from "dictation.stop".
struct Dictation {
  std::map<std::string, double> at;
  fs::path wav;
};

const std::vector<std::string> kPhases = {"dictation.stop",        "dictation.transcribing",
                                          "dictation.model_ready", "dictation.inference_done",
                                          "dictation.transcript",  "dictation.paste_sent"};

// Holds the shortcut for 5 s of recorded sound, releases it and waits for the paste.
std::optional<Dictation> dictate(const fs::path& trace, const fs::path& audio_dir,
                                 dravik::testing::FocusedXClient& editor) {
  const std::size_t pastes = editor.pastes().size();
  const std::size_t stamps = read_trace(trace).size();
  const std::optional<fs::path> before = newest_recording(audio_dir);
  run_command({"xdotool", "keydown", "ctrl+space"});
  std::optional<fs::path> file;
  if (!wait_until([&] { return (file = newest_recording(audio_dir)) && file != before; },
                  std::chrono::seconds(30)) ||
      !wait_until([&] { return size_of(*file) >= kFiveSecondsBytes; }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "the recording did not reach 5 s\n");
    return std::nullopt;
  }
  run_command({"xdotool", "keyup", "ctrl+space"});
  if (editor.wait_for_pastes(pastes + 1, std::chrono::seconds(120)).size() <= pastes) {
    std::fprintf(stderr, "no paste\n");
    return std::nullopt;
  }
  // The paste stamp is written before the keys reach the client; give the file a moment.
  Dictation out;
  out.wav = *file;
  wait_until(
      [&] {
        auto all = read_trace(trace);
        return !all.empty() && all.back().second == "dictation.paste_sent";
      },
      std::chrono::seconds(10));
  const auto all = read_trace(trace);
  std::int64_t stop = -1;
  for (std::size_t i = stamps; i < all.size(); ++i) {
    if (all[i].second == "dictation.stop") stop = all[i].first;
    if (stop >= 0 && all[i].second.rfind("dictation.", 0) == 0) {
      out.at[all[i].second] = static_cast<double>(all[i].first - stop) / 1e9;
    }
  }
  for (const std::string& phase : kPhases) {
    if (!out.at.count(phase)) {
      std::fprintf(stderr, "no stamp %s\n", phase.c_str());
      return std::nullopt;
    }
  }
  return out;
}

void quiet_whisper(ggml_log_level, const char*, void*) {}

void print_row(const char* label, const std::vector<double>& values) {
  std::printf("  %-34s p50 %8.1f ms  p99 %8.1f ms\n", label, percentile(values, 0.5) * 1e3,
              percentile(values, 0.99) * 1e3);
}

void print_phases(const char* title, const std::vector<Dictation>& runs) {
  std::printf("%s: median time of each phase (since the stamp before)\n", title);
  for (std::size_t i = 1; i < kPhases.size(); ++i) {
    std::vector<double> spans;
    for (const Dictation& run : runs)
      spans.push_back(run.at.at(kPhases[i]) - run.at.at(kPhases[i - 1]));
    print_row((kPhases[i - 1].substr(10) + " -> " + kPhases[i].substr(10)).c_str(), spans);
  }
}

}  // namespace

int main() {
  const std::string which =
      std::getenv("DRAVIK_BENCH_MODEL") ? std::getenv("DRAVIK_BENCH_MODEL") : "";
  const int runs =
      std::getenv("DRAVIK_BENCH_RUNS") ? std::atoi(std::getenv("DRAVIK_BENCH_RUNS")) : kDefaultRuns;
  if (runs < 1) return 1;
  using dravik::testing::GeneratedModel;
  const GeneratedModel kind = which == "tiny"   ? GeneratedModel::TinySize
                              : which == "base" ? GeneratedModel::BaseSize
                                                : GeneratedModel::Chained;
  const std::string model_id = kind == GeneratedModel::BaseSize ? "ggml-base.bin" : "ggml-tiny.bin";
  const dravik::bench::WholeAppHome home(model_id, kind);
  if (!home.ready()) return 1;
  const fs::path root = home.root();
  const fs::path trace = home.trace();
  const fs::path audio_dir = home.audio_dir();
  // Sound keeps flowing into the microphone, as a voice would.
  dravik::testing::KeepSinkRunning voice("micsink", 44100);
  dravik::testing::FocusedXClient editor;
  if (!editor.ready()) return 1;

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* label = kind == GeneratedModel::TinySize   ? "generated, tiny's dimensions"
                      : kind == GeneratedModel::BaseSize ? "generated, base's dimensions"
                                                         : "generated chained (32 wide)";
  double load[1] = {0};
  std::printf(
      "model: %s; %d starts, each with a cold and a warm 5 s dictation; load average %.2f\n", label,
      runs, ::getloadavg(load, 1) == 1 ? load[0] : -1.0);
  std::vector<Dictation> cold, warm;
  whisper_log_set(&quiet_whisper, nullptr);
  const std::string model_path = *dravik::models::cached_transcription_model_path(model_id);
  std::vector<double> bare_cold, bare_warm;
  for (int i = 0; i < runs; ++i) {
    std::optional<BackgroundProcess> app;
    if (!dravik::bench::start_app(trace, root / "app.out", app, std::chrono::seconds(60))) return 1;
    auto first = dictate(trace, audio_dir, editor);
    auto second = first ? dictate(trace, audio_dir, editor) : std::nullopt;
    if (!second) {
      std::fprintf(stderr, "log:\n%s\n", read_file(home.data_dir() / "logs/logs.log").c_str());
      return 1;
    }
    cold.push_back(*first);
    warm.push_back(*second);
    // The bare program on this start's warm recording, between the starts, so that both sides
    // meet the same machine load.
    const auto start = Clock::now();
    dravik::bench::BareWhisper bare(model_path);
    bare.transcribe(second->wav.string(), kAppLanguage);
    bare_cold.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    const auto warm_start = Clock::now();
    bare.transcribe(second->wav.string(), kAppLanguage);
    bare_warm.push_back(std::chrono::duration<double>(Clock::now() - warm_start).count());
    std::printf(
        "start %2d: stop-to-paste cold %.1f ms, warm %.1f ms; bare cold %.1f ms, warm %.1f ms\n",
        i + 1, first->at.at("dictation.paste_sent") * 1e3,
        second->at.at("dictation.paste_sent") * 1e3, bare_cold.back() * 1e3,
        bare_warm.back() * 1e3);
    std::fflush(stdout);
  }

  std::vector<double> cold_total, warm_total, warm_inference;
  for (const Dictation& run : cold) cold_total.push_back(run.at.at("dictation.paste_sent"));
  for (const Dictation& run : warm) {
    warm_total.push_back(run.at.at("dictation.paste_sent"));
    warm_inference.push_back(run.at.at("dictation.inference_done") -
                             run.at.at("dictation.model_ready"));
  }
  std::printf("\nstop-to-paste, %d runs each:\n", runs);
  print_row("dravik cold (first after start)", cold_total);
  print_row("bare whisper.cpp cold (load + run)", bare_cold);
  print_row("dravik warm", warm_total);
  print_row("bare whisper.cpp warm (run)", bare_warm);
  print_row("dravik warm, inference alone", warm_inference);
  const double bare_p50 = percentile(bare_warm, 0.5);
  const double overhead = percentile(warm_total, 0.5) - bare_p50;
  std::printf(
      "ratio warm p50: %.3f; overhead %.1f ms = %.1f %% of the bare inference (goal <= %.0f %%)\n",
      percentile(warm_total, 0.5) / bare_p50, overhead * 1e3, 100 * overhead / bare_p50,
      100 * kGoalOverhead);
  std::printf("ratio cold p50: %.3f\n\n", percentile(cold_total, 0.5) / percentile(bare_cold, 0.5));
  print_phases("cold", cold);
  print_phases("warm", warm);
  std::printf("load average at end: %.2f\n", ::getloadavg(load, 1) == 1 ? load[0] : -1.0);
  return 0;
}
