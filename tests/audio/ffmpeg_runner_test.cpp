// The FFmpeg runner and combine_audio_files against a fake FFmpeg script.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "audio/combine.h"
#include "audio/ffmpeg_runner.h"
#include "fake_ffmpeg.h"
#include "log/modules.h"
#include "support/audio_analysis.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace dravik::audio {
namespace {

using dravik::testing::FakeFfmpeg;
using dravik::testing::PrivateTmpdir;
using dravik::testing::TempDir;

// Feeds single lines to the parser, which returns either a progress report or a log line; a row
// without a level expects the first kind.
TEST(FfmpegLines, ParsesLevelsComponentsAndProgress) {
  struct Row {
    const char* line;
    std::optional<FfmpegLogLevel> level;  // none: a progress report
    const char* level_name;
    const char* text;
  };
  // A leading component such as [AVFilterGraph @ ...] is dropped. A level without its own
  // enumerator, like fatal, becomes Other but keeps its name, and a line with no level at all
  // becomes Other with an empty name. The last row is tagged info, yet its size and time fields
  // make it a progress report.
  const Row rows[] = {
      {"[info] Stream mapping:", FfmpegLogLevel::Info, "info", "Stream mapping:"},
      {"[warning] Guessed channel layout", FfmpegLogLevel::Warning, "warning",
       "Guessed channel layout"},
      {"[error] in.wav: No such file or directory", FfmpegLogLevel::Error, "error",
       "in.wav: No such file or directory"},
      {"[AVFilterGraph @ 0x560219cbea80] [error] No such filter: 'bogus'", FfmpegLogLevel::Error,
       "error", "No such filter: 'bogus'"},
      {"[fatal] Error while processing", FfmpegLogLevel::Other, "fatal", "Error while processing"},
      {"a line without a level", FfmpegLogLevel::Other, "", "a line without a level"},
      {"[info] size=      63kB time=00:00:01.00 bitrate= 512.9kbits/s speed= 357x", std::nullopt,
       "", "size=      63kB time=00:00:01.00 bitrate= 512.9kbits/s speed= 357x"},
  };
  for (const Row& row : rows) {
    FfmpegEvent event = parse_ffmpeg_line(row.line);
    if (!row.level) {
      const auto* progress = std::get_if<FfmpegProgress>(&event);
      // Stops here when the event is of the other kind, before the null pointer is used.
      ASSERT_NE(progress, nullptr) << row.line;
      EXPECT_EQ(progress->report, row.text);
      continue;
    }
    const auto* line = std::get_if<FfmpegLogLine>(&event);
    ASSERT_NE(line, nullptr) << row.line;
    EXPECT_EQ(line->level, *row.level) << row.line;
    EXPECT_EQ(line->level_name, row.level_name) << row.line;
    EXPECT_EQ(line->text, row.text) << row.line;
  }
}

TEST(FfmpegCommandRun, FailsOnErrorAndFatalLinesAndOnTheExitStatus) {
  struct Row {
    const char* name;
    const char* script;
    const char* error;  // empty: success
  };
  // The error message joins the error and fatal lines in order with "; " and puts a non-zero exit
  // status last. A fatal line alone fails the run although printf leaves the script with status 0.
  // A death by signal counts as 128 plus its number, so signal 9 gives 137. The raw strings leave
  // \n and \r for the shell's printf to interpret, and the progress report ends in \r only.
  const Row rows[] = {
      {"info, warning and progress",
       R"(printf '[info] hello\n[warning] careful\n[info] size=1kB time=00:00:01\r' >&2)", ""},
      {"two error lines, in order",
       R"(printf '[error] first\n[graph @ 0x1] [error] second\n' >&2; exit 1)",
       "Step errors occurred: first; second; FFmpeg exited with status 1"},
      {"a fatal line alone", R"(printf '[fatal] gave up\n' >&2)", "Step errors occurred: gave up"},
      {"a failed exit without lines", "exit 3",
       "Step errors occurred: FFmpeg exited with status 3"},
      {"killed by a signal", "kill -9 $$", "Step errors occurred: FFmpeg exited with status 137"},
  };
  for (const Row& row : rows) {
    FakeFfmpeg fake(row.script);
    // The "-y" keeps the command from adding its own answer to the overwrite question.
    auto child = FfmpegCommand().arg("-y").spawn();
    ASSERT_TRUE(child) << child.error();
    Status status = run_ffmpeg_command(*child, "Step");
    if (row.error[0] == '\0') {
      EXPECT_TRUE(status) << row.name << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << row.name;
      EXPECT_EQ(status.error(), row.error) << row.name;
    }
  }
}

TEST(FfmpegCommandRun, EchoesEveryLineUnderTheStepName) {
  FakeFfmpeg fake(
      R"(printf '[info] one\n[warning] two\n[error] three\n[fatal] four\n[info] size=9kB\n' >&2)");
  // Captures from trace upwards, because lines without a known level are logged there.
  dravik::testing::LogCapture log(dravik::audio_log(), spdlog::level::trace);
  auto child = FfmpegCommand().arg("-y").spawn();
  // Asserted before the capture of standard output begins; an early return after that would leave
  // the output captured.
  ASSERT_TRUE(child);
  ::testing::internal::CaptureStdout();
  Status status = run_ffmpeg_command(*child, "Mix");
  std::string captured = ::testing::internal::GetCapturedStdout();
  // The default logger may write to standard output too; its records start with a time stamp.
  std::string out;
  std::istringstream lines(captured);
  for (std::string line; std::getline(lines, line);) {
    // Dropping lines that begin with a bracket loses none of the echo, since each echoed line
    // begins with the step name.
    if (!line.starts_with("[")) out += line + "\n";
  }
  // The error and fatal lines fail the run but do not cut the echo short: what follows them is
  // still expected below.
  EXPECT_FALSE(status);
  EXPECT_EQ(
      out,
      "Mix FFmpeg info: one\nMix FFmpeg warning: two\nMix FFmpeg error: three\nMix FFmpeg: four\n"
      "Mix FFmpeg progress: size=9kB\nMix FFmpeg process completed successfully\n");
  // The log level differs from FFmpeg's: info goes to debug, while warning and error keep theirs.
  // The fatal line, whose echo has no level word, goes to trace.
  EXPECT_TRUE(log.contains("debug", "Mix FFmpeg info: one"));
  EXPECT_TRUE(log.contains("warning", "Mix FFmpeg warning: two"));
  EXPECT_TRUE(log.contains("error", "Mix FFmpeg error: three"));
  EXPECT_TRUE(log.contains("trace", "Mix FFmpeg: four"));
}

TEST(FfmpegCommandRun, AnswersTheOverwriteQuestionOnlyWhenTheCommandDoesNot) {
  struct Row {
    std::vector<std::string> arguments;
    bool adds_n;
  };
  // Each of -y, -n and -nostdin settles what happens to an existing output, so nothing is added.
  // Without them the full command becomes -loglevel level+info -n -i in.wav out.wav, with the
  // addition ahead of the caller's arguments.
  const Row rows[] = {{{"-i", "in.wav", "out.wav"}, true},
                      {{"-y", "out.wav"}, false},
                      {{"-n", "out.wav"}, false},
                      {{"-nostdin", "out.wav"}, false}};
  for (const Row& row : rows) {
    // An empty body is enough: the script still logs its arguments and then exits with the status
    // of its last echo, 0.
    FakeFfmpeg fake("");
    FfmpegCommand command;
    for (const auto& argument : row.arguments) command.arg(argument);
    auto child = command.spawn();
    ASSERT_TRUE(child);
    // Waits for the child, which writes the call log; reading the log earlier could find it
    // incomplete.
    ASSERT_TRUE(run_ffmpeg_command(*child, "Step"));
    std::vector<std::string> expected{"-loglevel", "level+info"};
    if (row.adds_n) expected.push_back("-n");
    expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0], expected);
  }
}

TEST(EnsureFfmpeg, AsksTheRunnerUntilItHasOnceSucceeded) {
  {
    // This block ends the first script's life before the second one is configured. The new
    // configuration also has to forget the earlier success, or the broken script would never be
    // asked.
    FakeFfmpeg fake("");
    EXPECT_TRUE(ensure_ffmpeg());
    EXPECT_TRUE(ensure_ffmpeg());
    EXPECT_EQ(fake.version_calls(), 1) << "not asked again after a success";
  }
  FakeFfmpeg broken("", "exit 1");
  dravik::testing::LogCapture log(dravik::audio_log(), spdlog::level::trace);
  Status first = ensure_ffmpeg();
  Status second = ensure_ffmpeg();
  ASSERT_FALSE(first);
  // With the version query failing, the runner turns to the download, which the fake leaves
  // unconfigured.
  EXPECT_EQ(first.error(), "Failed to download FFmpeg binaries: No FFmpeg download is configured");
  EXPECT_FALSE(second);
  EXPECT_EQ(broken.version_calls(), 2) << "asked again after a failure";
  EXPECT_TRUE(log.contains("error", "Failed to download FFmpeg binaries: "));
}

// Writes its last argument (the output) unless the output's name is in `fail_on`.
std::string writing_script(const std::string& fail_on = "", const std::string& skip = "") {
  // The empty loop leaves the last argument in $last. The patterns match the end of that path, and
  // the names passed in start with a slash so that the whole file name has to match:
  // "/clean_mic.wav" does not match a longer name with the same ending. A failing output prints an
  // error and exits 1; a skipped one exits 0 without writing, which imitates FFmpeg succeeding
  // without a result. The defaults match none of the outputs used here.
  return "for last in \"$@\"; do :; done\n"
         "case \"$last\" in\n"
         "  *" +
         (fail_on.empty() ? std::string("/nothing-fails") : fail_on) +
         ") printf '[error] step broke\\n' >&2; exit 1;;\n"
         "  *" +
         (skip.empty() ? std::string("/nothing-skipped") : skip) +
         ") exit 0;;\n"
         "esac\n"
         "printf 'RIFF' > \"$last\"\n";
}

// The contents are no audio. That is enough, because the fake script never opens its inputs and
// combine_audio_files only needs the files to exist.
struct StubRecordings {
  TempDir dir;
  std::filesystem::path mic = dir / "recording_1.wav";
  std::filesystem::path system = dir / "recording_1_output.wav";
  std::filesystem::path output = dir / "recording_1_combined.wav";
  StubRecordings() {
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // test uses it.
    std::ofstream(mic) << "mic";
    std::ofstream(system) << "system";
  }
};

TEST(CombineAudioFiles, RunsTheStepsOfEachModeInOrder) {
  struct Row {
    EchoCancellationMode mode;
    std::vector<std::string> outputs;  // each step's output file name
  };
  // The number of steps grows from one to two to six. In every mode the last step writes to a
  // .partial.wav name beside the final output.
  const Row rows[] = {
      {EchoCancellationMode::None, {"recording_1_combined.partial.wav"}},
      {EchoCancellationMode::Simple,
       {"temp_mic_simple_cleaned.wav", "recording_1_combined.partial.wav"}},
      {EchoCancellationMode::Advanced,
       {"synced_mic.wav", "synced_speaker.wav", "clean_mic.wav", "clean_system.wav",
        "temp_mic_advanced_cleaned.wav", "recording_1_combined.partial.wav"}},
  };
  for (const Row& row : rows) {
    PrivateTmpdir tmp;
    StubRecordings files;
    FakeFfmpeg fake(writing_script());
    Status status = combine_audio_files(files.mic, files.system, files.output, row.mode);
    ASSERT_TRUE(status) << debug_name(row.mode) << ": " << status.error();
    auto calls = fake.calls();
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(calls.size(), row.outputs.size()) << debug_name(row.mode);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Only the file name is compared, since the intermediate files lie in a folder whose name
      // changes from run to run.
      EXPECT_EQ(std::filesystem::path(calls[i].back()).filename(), row.outputs[i])
          << debug_name(row.mode);
    }
    // The finished file carries the final name and the partial name is gone, so no reader meets an
    // output that is still being written.
    EXPECT_TRUE(std::filesystem::exists(files.output));
    EXPECT_FALSE(std::filesystem::exists(files.dir / "recording_1_combined.partial.wav"));
    EXPECT_TRUE(tmp.empty()) << "no intermediate file remains";
  }
}

TEST(CombineAudioFiles, BuildsTheAdvancedCommandLines) {
  PrivateTmpdir tmp;
  StubRecordings files;
  FakeFfmpeg fake(writing_script());
  ASSERT_TRUE(
      combine_audio_files(files.mic, files.system, files.output, EchoCancellationMode::Advanced));
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 6u);
  // Every step ends with the same format, mono 32-bit float at 16 kHz. The -y is also why no -n
  // appears in the expected beginning.
  const std::vector<std::string> tail{"-ac", "1", "-ar", "16000", "-acodec", "pcm_f32le", "-y"};
  // Puts the fixed beginning and the tail around the part that differs between steps, then
  // compares the whole list, so an extra or misplaced argument fails too.
  auto expect_call = [&](std::size_t i, std::vector<std::string> middle) {
    std::vector<std::string> expected{"-loglevel", "level+info"};
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    std::vector<std::string> actual = calls[i];
    actual.pop_back();  // the output, in the private folder
    EXPECT_EQ(actual, expected) << "call " << i;
  };
  // The private folder's name is not known beforehand, so it is taken from the first call's output
  // and used to check that later steps read the files written by earlier ones.
  const std::string work = std::filesystem::path(calls[0].back()).parent_path().string() + "/";
  // Both recordings go through the same filters, each into its own file.
  expect_call(0, {"-i", files.mic.string(), "-af", "volume=1.0,highpass=f=80,lowpass=f=8000"});
  expect_call(1, {"-i", files.system.string(), "-af", "volume=1.0,highpass=f=80,lowpass=f=8000"});
  expect_call(2, {"-i", work + "synced_mic.wav", "-af",
                  "afftdn=nr=10:nf=-40,agate=threshold=0.015:ratio=6"});
  // Takes the cleaned microphone out of the system sound. Three copies, delayed by 3, 8 and 15 ms,
  // get negative volumes of -0.5, -0.3 and -0.2, which invert them, so that mixing them in
  // subtracts. The result carries the label [final], which the -map argument has to name.
  expect_call(3,
              {"-i", work + "synced_speaker.wav", "-i", work + "clean_mic.wav", "-filter_complex",
               "[0:a]volume=1.0[sys];[1:a]asplit=3[mic1][mic2][mic3];[mic1]volume=-0.5,adelay="
               "delays=3[inv1];"
               "[mic2]volume=-0.3,adelay=delays=8[inv2];[mic3]volume=-0.2,adelay=delays=15[inv3];"
               "[sys][inv1]amix=inputs=2:duration=longest[sub1];[sub1][inv2]amix=inputs=2:duration="
               "longest[sub2];"
               "[sub2][inv3]amix=inputs=2:duration=longest[subtracted];"
               "[subtracted]afftdn=nr=12:nf=-50,agate=threshold=0.008:ratio=6[final]",
               "-map", "[final]"});
  // The last filter's output has no label here, so FFmpeg assigns it to the output file by itself
  // and no -map is needed.
  expect_call(4, {"-i", work + "clean_mic.wav", "-i", work + "clean_system.wav", "-filter_complex",
                  "[0:a]volume=0.7[clean_mic];[1:a]volume=0.6[clean_sys];"
                  "[clean_mic][clean_sys]amix=inputs=2:duration=longest:weights=0.7 0.6"});
  // The final mix takes the cleaned file from step 4 but the untouched system recording, at
  // volumes 0.7 and 0.3.
  expect_call(5, {"-i", work + "temp_mic_advanced_cleaned.wav", "-i", files.system.string(),
                  "-filter_complex", normalized_mix_graph(0.7, 0.3)});
  // Checks the text of the graph once in full, as the expectation above uses the function itself.
  // Each point pairs an input with an output level in dB: sound at -40 is raised to -25, while -10
  // and -60 stay where they are.
  EXPECT_EQ(normalized_mix_graph(0.5, 0.5),
            "[0:a]volume=0.5,compand=attacks=0.1:decays=0.8:points=-90/-90|-60/-60|-40/-25|-25/"
            "-15|-10/-10[norm0];"
            "[1:a]volume=0.5,compand=attacks=0.1:decays=0.8:points=-90/-90|-60/-60|-40/-25|-25/"
            "-15|-10/-10[norm1];"
            "[norm0][norm1]amix=inputs=2:duration=longest:dropout_transition=0.5");
}

TEST(CombineAudioFiles, ReportsEachFailureWithItsMessage) {
  struct Row {
    const char* name;
    EchoCancellationMode mode;
    std::string script;
    std::string error;
  };
  // The first two rows make a step fail, and its own error lines come through under the name of
  // the step. In the other rows each call exits with 0 but one file is not written, which has to
  // be noticed by looking for the file. For the synchronisation, one missing file of the two is
  // enough.
  const Row rows[] = {
      {"a step writes an error line", EchoCancellationMode::Advanced,
       writing_script("/clean_system.wav"),
       "Echo subtraction errors occurred: step broke; FFmpeg exited with status 1"},
      {"the last step fails", EchoCancellationMode::None,
       writing_script("/recording_1_combined.partial.wav"),
       "Audio combination errors occurred: step broke; FFmpeg exited with status 1"},
      {"no cleaned microphone", EchoCancellationMode::Simple,
       writing_script("", "/temp_mic_simple_cleaned.wav"),
       "Simple echo cancellation completed but output file was not created"},
      {"no synchronised files", EchoCancellationMode::Advanced,
       writing_script("", "/synced_speaker.wav"),
       "Audio synchronization completed but output files were not created"},
      {"no echo-cancelled file", EchoCancellationMode::Advanced,
       writing_script("", "/temp_mic_advanced_cleaned.wav"),
       "Echo cancellation completed but output file was not created"},
      {"no combined file", EchoCancellationMode::Advanced,
       writing_script("", "/recording_1_combined.partial.wav"),
       "FFmpeg completed but output file was not created"},
  };
  for (const Row& row : rows) {
    PrivateTmpdir tmp;
    StubRecordings files;
    // Created anew for each row, since the script's behaviour is fixed when it is written.
    FakeFfmpeg fake(row.script);
    Status status = combine_audio_files(files.mic, files.system, files.output, row.mode);
    ASSERT_FALSE(status) << row.name;
    EXPECT_EQ(status.error(), row.error) << row.name;
    // Also holds for rows that fail in the last step, because that step writes under the partial
    // name.
    EXPECT_FALSE(std::filesystem::exists(files.output)) << row.name << ": no half-made output";
    EXPECT_FALSE(std::filesystem::exists(files.dir / "recording_1_combined.partial.wav"))
        << row.name;
    EXPECT_TRUE(tmp.empty()) << row.name << ": the private folder is gone";
  }
}

TEST(CombineAudioFiles, ChecksTheInputsBeforeLookingForFfmpeg) {
  TempDir dir;
  const auto present = dir / "present.wav";
  std::ofstream(present) << "x";
  const auto missing_mic = dir / "mic.wav";
  const auto missing_system = dir / "system.wav";
  struct Row {
    std::filesystem::path mic, system;
    std::string error;
  };
  // The microphone is checked first, so it is the one reported when both are missing. The "Output
  // file" in the last message is the system recording, not the combined file.
  const Row rows[] = {
      {missing_mic, present, "Input file does not exist: " + missing_mic.string()},
      {missing_mic, missing_system, "Input file does not exist: " + missing_mic.string()},
      {present, missing_system, "Output file does not exist: " + missing_system.string()},
  };
  // A working script, so that a missing input is the only possible cause of failure and an empty
  // log means that nothing was started.
  FakeFfmpeg fake(writing_script());
  for (const Row& row : rows) {
    Status status =
        combine_audio_files(row.mic, row.system, dir / "out.wav", EchoCancellationMode::Advanced);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), row.error);
  }
  // Not even the version query was made, so the missing file is reported without FFmpeg being
  // looked for or downloaded.
  EXPECT_EQ(fake.version_calls(), 0);
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace dravik::audio
