/*
 * Turns a microphone recording and a system-audio recording into one mixed file by running FFmpeg
 * one or more times. combine_audio_files checks the inputs, makes sure of FFmpeg, creates a
 * temporary folder and picks the combine function for the mode. Those functions chain their passes
 * through run_step, handing results on as files in that folder, while run_ffmpeg_command reads
 * each process to its end and turns what it said into a Status. The mix is written under a partial
 * name and renamed only after the steps before it succeeded, so a failed pass leaves an earlier
 * output as it was.
 */
#include "audio/combine.h"

#include <stdlib.h>

#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "log/modules.h"

namespace dravik::audio {

namespace fs = std::filesystem;

namespace {

// Takes one input and ends in the label [final], which the caller has to select with -map. The
// noise reduction runs before the gate, so the gate's 0.02 threshold is compared with an already
// quieter noise floor.
constexpr const char* kSimpleMicrophoneCleaning =
    "[0:a]afftdn=nr=20:nf=-35:tn=1[nr];[nr]agate=threshold=0.02:ratio=8:attack=3:release=25[gated];"
    "[gated]highpass=f=80[hp];[hp]lowpass=f=8000[final]";
// A plain -af chain for one input. 8000 Hz is half of the 16000 Hz rate run_step asks for, the
// highest frequency such a file can hold.
constexpr const char* kBandLimit = "volume=1.0,highpass=f=80,lowpass=f=8000";
// Milder than the simple mode's cleaning: noise reduction of 10 instead of 20 and a gate ratio of
// 6 instead of 8.
constexpr const char* kMicrophoneDenoise = "afftdn=nr=10:nf=-40,agate=threshold=0.015:ratio=6";
// Input 0 must be the system audio and input 1 the microphone. Three copies of the microphone with
// negative volume, delayed by 3, 8 and 15 ms and fading from 0.5 to 0.2, are added to the system
// audio, which subtracts them. adelay with a single value delays only the first channel; that is
// enough because run_step has already made the inputs mono.
constexpr const char* kEchoSubtraction =
    "[0:a]volume=1.0[sys];[1:a]asplit=3[mic1][mic2][mic3];[mic1]volume=-0.5,adelay=delays=3[inv1];"
    "[mic2]volume=-0.3,adelay=delays=8[inv2];[mic3]volume=-0.2,adelay=delays=15[inv3];"
    "[sys][inv1]amix=inputs=2:duration=longest[sub1];[sub1][inv2]amix=inputs=2:duration=longest["
    "sub2];"
    "[sub2][inv3]amix=inputs=2:duration=longest[subtracted];"
    "[subtracted]afftdn=nr=12:nf=-50,agate=threshold=0.008:ratio=6[final]";
// Volume and weight multiply: the microphone counts 0.7 * 0.7 = 0.49 and the system audio 0.6 *
// 0.6 = 0.36 before amix scales the sum. The output has no label, so no -map is needed.
constexpr const char* kWeightedMix =
    "[0:a]volume=0.7[clean_mic];[1:a]volume=0.6[clean_sys];"
    "[clean_mic][clean_sys]amix=inputs=2:duration=longest:weights=0.7 0.6";

// One FFmpeg pass. The order of the inputs matters: the first is [0:a] in a filter graph, the
// second [1:a].
struct Step {
  const char* name;
  std::vector<fs::path> inputs;
  std::vector<std::string> arguments;
  fs::path output;
  const char* start_error;  // with {} for the reason
};

// Keeps FFmpeg's argument order: inputs first, then the filters and the output format, and the
// output path last, because options apply to the file named after them. Since each pass writes the
// same format, a later pass can rely on mono 16 kHz input when it reads an earlier result.
Status run_step(const Step& step) {
  FfmpegCommand command;
  for (const fs::path& input : step.inputs) command.input(input);
  for (const std::string& argument : step.arguments) command.arg(argument);
  // Mono, 16 kHz, 32-bit float samples, overwriting what is there.
  command.arg("-ac").arg("1").arg("-ar").arg("16000").arg("-acodec").arg("pcm_f32le").arg("-y");
  command.arg(step.output.string());
  auto child = command.spawn();
  // start_error is only known at run time, so fmt cannot check it while compiling; a second {} in
  // it would throw here.
  if (!child) return make_error(fmt::format(fmt::runtime(step.start_error), child.error()));
  return run_ffmpeg_command(*child, step.name);
}

// A path that cannot be examined counts as missing instead of throwing.
bool file_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// For cleanup, where a file that is already gone or was never written must not hide the real
// result.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A private folder for one combination's intermediate files, removed with everything in it.
class WorkFolder {
 public:
  // mkdtemp replaces the six X in the string itself, so pattern holds the real folder name
  // afterwards. It creates the folder with mode 0700, which keeps the intermediate recordings from
  // other users.
  static Result<WorkFolder> create() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "dravik-mix-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return make_error("Failed to create a folder for the audio mixing");
    }
    return WorkFolder(pattern);
  }
  // A moved-from path may still hold its old value. Clearing it marks the object as empty;
  // otherwise its destructor would delete the folder the new owner is using.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkFolder(const WorkFolder&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// A single pass with both recordings at half volume; it needs no intermediate files.
Status combine_none(const fs::path& mic, const fs::path& system, const fs::path& output) {
  return run_step({"Audio combination",
                   {mic, system},
                   {"-filter_complex", normalized_mix_graph(0.5, 0.5)},
                   output,
                   "Failed to spawn ffmpeg process: {}"});
}

// Two passes: the microphone is cleaned into the work folder, then mixed at 0.6 with the untouched
// system audio at 0.4.
Status combine_simple(const fs::path& mic, const fs::path& system, const fs::path& output,
                      const WorkFolder& work) {
  audio_log().debug("Applying simple echo cancellation to: {}", mic.string());
  const fs::path cleaned = work / "temp_mic_simple_cleaned.wav";
  Status status = run_step({"Simple echo cancellation",
                            {mic},
                            {"-filter_complex", kSimpleMicrophoneCleaning, "-map", "[final]"},
                            cleaned,
                            "Failed to spawn simple echo cancellation ffmpeg process: {}"});
  if (!status) return status;
  // Checked here so that a missing result is reported as this pass's failure and not as an
  // unreadable input of the next one.
  if (!file_exists(cleaned)) {
    return make_error("Simple echo cancellation completed but output file was not created");
  }
  audio_log().debug("Successfully applied simple echo cancellation");
  status = run_step({"Audio combination with simple echo cancellation",
                     {cleaned, system},
                     {"-filter_complex", normalized_mix_graph(0.6, 0.4)},
                     output,
                     "Failed to spawn ffmpeg process: {}"});
  if (!status) return status;
  // Only frees the space early; the error returns above leave the file to WorkFolder's destructor.
  remove_quietly(cleaned);
  return Ok{};
}

// Six passes. The microphone becomes synced_mic, then clean_mic; the system audio becomes
// synced_speaker and, with clean_mic subtracted, clean_system. Those two are mixed into cleaned,
// which is mixed once more with the original system audio into the output. A failing pass returns
// at once, since the later ones need its file.
Status combine_advanced(const fs::path& mic, const fs::path& system, const fs::path& output,
                        const WorkFolder& work) {
  const fs::path cleaned = work / "temp_mic_advanced_cleaned.wav";
  const fs::path synced_mic = work / "synced_mic.wav";
  const fs::path synced_speaker = work / "synced_speaker.wav";
  const fs::path clean_mic = work / "clean_mic.wav";
  const fs::path clean_system = work / "clean_system.wav";
  auto& debug = audio_log();
  debug.debug("Applying echo cancellation:");
  debug.debug("  Microphone: {}", mic.string());
  debug.debug("  Speaker ref: {}", system.string());
  debug.debug("  Cleaned output: {}", cleaned.string());
  debug.debug("Synchronizing audio files:");
  debug.debug("  Original mic: {}", mic.string());
  debug.debug("  Original speaker: {}", system.string());
  debug.debug("  Synced mic: {}", synced_mic.string());
  debug.debug("  Synced speaker: {}", synced_speaker.string());

  // This pass and the next bring both recordings to one format and frequency band; neither works
  // out or applies a time shift.
  Status status = run_step({"Microphone preprocessing",
                            {mic},
                            {"-af", kBandLimit},
                            synced_mic,
                            "Failed to spawn mic preprocessing: {}"});
  if (!status) return status;
  status = run_step({"Speaker preprocessing",
                     {system},
                     {"-af", kBandLimit},
                     synced_speaker,
                     "Failed to spawn speaker preprocessing: {}"});
  if (!status) return status;
  if (!file_exists(synced_mic) || !file_exists(synced_speaker)) {
    return make_error("Audio synchronization completed but output files were not created");
  }
  debug.debug("Successfully synchronized audio files");
  status = run_step({"Microphone cleaning",
                     {synced_mic},
                     {"-af", kMicrophoneDenoise},
                     clean_mic,
                     "Failed to spawn mic cleaning: {}"});
  if (!status) return status;
  // The speaker comes first here, unlike in the mixing passes, because the graph subtracts input 1
  // from input 0.
  status = run_step({"Echo subtraction",
                     {synced_speaker, clean_mic},
                     {"-filter_complex", kEchoSubtraction, "-map", "[final]"},
                     clean_system,
                     "Failed to spawn echo subtraction: {}"});
  if (!status) return status;
  status = run_step({"Final audio combination",
                     {clean_mic, clean_system},
                     {"-filter_complex", kWeightedMix},
                     cleaned,
                     "Failed to spawn final combination: {}"});
  if (!status) return status;
  for (const fs::path& done : {clean_mic, clean_system, synced_mic, synced_speaker}) {
    remove_quietly(done);
  }
  if (!file_exists(cleaned))
    return make_error("Echo cancellation completed but output file was not created");
  debug.debug("Successfully applied echo cancellation");
  // The cleaned result is mixed with the system audio as recorded.
  status = run_step({"Audio combination with advanced echo cancellation",
                     {cleaned, system},
                     {"-filter_complex", normalized_mix_graph(0.7, 0.3)},
                     output,
                     "Failed to spawn ffmpeg process: {}"});
  if (!status) return status;
  remove_quietly(cleaned);
  return Ok{};
}

}  // namespace

std::string_view debug_name(EchoCancellationMode mode) {
  switch (mode) {
    case EchoCancellationMode::None:
      return "None";
    case EchoCancellationMode::Simple:
      return "Simple";
    case EchoCancellationMode::Advanced:
      return "Advanced";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "None";
}

// Volumes are written with one decimal, so 0.66 would become 0.7; the callers pass whole tenths.
// The result has no output label and so works without -map.
std::string normalized_mix_graph(double a, double b) {
  // Each point maps an input level to an output level in dB: -40 is raised to -25 and -25 to -15,
  // while -60 and -10 stay. Quiet speech comes up without lifting the noise below -60.
  constexpr const char* kCompand =
      "compand=attacks=0.1:decays=0.8:points=-90/-90|-60/-60|-40/-25|-25/-15|-10/-10";
  return fmt::format(
      "[0:a]volume={:.1f},{}[norm0];[1:a]volume={:.1f},{}[norm1];"
      "[norm0][norm1]amix=inputs=2:duration=longest:dropout_transition=0.5",
      a, kCompand, b, kCompand);
}

// The output has to be read to its end before waiting, or a full pipe would block FFmpeg and the
// wait would not return. If reading fails, the child is left to its owner, whose destructor ends
// it.
Status run_ffmpeg_command(FfmpegChild& child, std::string_view step) {
  std::vector<std::string> errors;
  auto report = [](spdlog::level::level_enum level, const std::string& line) {
    say(line);
    audio_log().log(level, "{}", line);
  };
  for (;;) {
    auto event = child.next_event();
    if (!event)
      return make_error(fmt::format("Failed to iterate over ffmpeg events: {}", event.error()));
    if (!*event) break;
    if (const auto* line = std::get_if<FfmpegLogLine>(&**event)) {
      switch (line->level) {
        case FfmpegLogLevel::Info:
          report(spdlog::level::debug, fmt::format("{} FFmpeg info: {}", step, line->text));
          break;
        case FfmpegLogLevel::Warning:
          report(spdlog::level::warn, fmt::format("{} FFmpeg warning: {}", step, line->text));
          break;
        case FfmpegLogLevel::Error:
          report(spdlog::level::err, fmt::format("{} FFmpeg error: {}", step, line->text));
          // Collected instead of returned, so the reading goes on and the final message holds
          // every error. One such line fails the step even when the exit status is 0.
          errors.push_back(line->text);
          break;
        case FfmpegLogLevel::Other:
          report(spdlog::level::trace, fmt::format("{} FFmpeg: {}", step, line->text));
          // A fatal line means FFmpeg gave up, whatever else it wrote.
          if (line->level_name == "fatal" || line->level_name == "panic")
            errors.push_back(line->text);
          break;
      }
    } else if (const auto* progress = std::get_if<FfmpegProgress>(&**event)) {
      report(spdlog::level::debug, fmt::format("{} FFmpeg progress: {}", step, progress->report));
    } else {
      report(spdlog::level::debug, fmt::format("{} FFmpeg process completed successfully", step));
      break;
    }
  }
  // The exit status comes on top of the lines read so far; a process killed by signal 9 gives 137.
  int status = child.wait();
  if (status != 0) errors.push_back(fmt::format("FFmpeg exited with status {}", status));
  if (!errors.empty())
    return make_error(fmt::format("{} errors occurred: {}", step, fmt::join(errors, "; ")));
  return Ok{};
}

Status combine_audio_files(const fs::path& microphone, const fs::path& system,
                           const fs::path& output, EchoCancellationMode mode) {
  audio_log().debug("Combining audio files with echo cancellation mode: {}", debug_name(mode));
  audio_log().debug("  Input (mic): {}", microphone.string());
  audio_log().debug("  Output (system): {}", system.string());
  audio_log().debug("  Combined: {}", output.string());
  if (!file_exists(microphone))
    return make_error(fmt::format("Input file does not exist: {}", microphone.string()));
  // "Output" in this message means the recorded system sound, not the output parameter.
  if (!file_exists(system))
    return make_error(fmt::format("Output file does not exist: {}", system.string()));
  // May download FFmpeg, so it comes after the cheap checks of the inputs.
  Status available = ensure_ffmpeg();
  if (!available) return available;
  auto work = WorkFolder::create();
  if (!work) return make_error(work.error());

  // FFmpeg writes beside the output under another name; the output appears only complete.
  fs::path partial =
      output.parent_path() / (output.stem().string() + ".partial" + output.extension().string());
  // The extension stays last because FFmpeg chooses the container by it: mix.wav is written as
  // mix.partial.wav. From here on failures are kept in status, not returned, so that they all
  // reach the removal of the partial file below.
  Status status = Ok{};
  switch (mode) {
    case EchoCancellationMode::None:
      status = combine_none(microphone, system, partial);
      break;
    case EchoCancellationMode::Simple:
      status = combine_simple(microphone, system, partial, *work);
      break;
    case EchoCancellationMode::Advanced:
      status = combine_advanced(microphone, system, partial, *work);
      break;
  }
  if (status && !file_exists(partial))
    status = make_error("FFmpeg completed but output file was not created");
  if (status) {
    // FFmpeg creates by the umask; the recording is the user's alone before it takes its name.
    std::error_code error;
    fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, error);
    if (error)
      status =
          make_error(fmt::format("Failed to make the combined file private: {}", error.message()));
  }
  if (status) {
    std::error_code error;
    // Both names are in one folder and so normally on one file system, where a rename replaces an
    // existing output in a single step.
    fs::rename(partial, output, error);
    if (error)
      status = make_error(
          fmt::format("Failed to move the combined file into place: {}", error.message()));
  }
  if (!status) {
    remove_quietly(partial);
    return status;
  }
  audio_log().debug("Successfully combined audio files into: {}", output.string());
  return Ok{};
}

}  // namespace dravik::audio
