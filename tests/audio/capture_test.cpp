// Recording the microphone and the loopback from a real PulseAudio daemon.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>

#include "audio/combine.h"
#include "audio/loopback_capture.h"
#include "audio/microphone.h"
#include "audio/sound_cues.h"
#include "audio/system_audio.h"
#include "pulse_test_fixture.h"
#include "support/audio_analysis.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace dravik::audio {
namespace {

using namespace std::chrono_literals;
using dravik::testing::Collected;
using dravik::testing::DefaultSink;
using dravik::testing::NullSink;
using dravik::testing::PulseServer;
using dravik::testing::RemappedSource;
using dravik::testing::TempDir;

// The recording tests play a WAV file into a null sink and capture it again, through a remapped
// source for the microphone or from the default output for the loopback. A capture sends its audio
// two ways: to a writer that makes a 16 kHz mono file, and as 16-bit blocks to a Collected that
// the test waits on. The order matters: the capture must be delivering before the sound starts,
// the sound must be followed by silence before the capture stops, and the capture must be released
// before its file is read. Handlers and test share Collected, so direct reads of it hold its
// mutex.
class MicrophoneDevices : public dravik::testing::PulseTest {};

TEST_F(MicrophoneDevices, ListsCaptureDevicesButNoMonitors) {
  auto names = list_input_device_names();
  ASSERT_TRUE(names) << names.error();
  // The whole list is compared because PulseAudio gives each sink a monitor source, and one that
  // slipped through would appear here as an extra name.
  EXPECT_EQ(*names, std::vector<std::string>{"Microphone"});
  auto devices = platform::list_input_devices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  // The id is PulseAudio's source name, while the names above are the descriptions a user sees.
  EXPECT_EQ((*devices)[0].id, "mic");
}

TEST_F(MicrophoneDevices, FindsTheNamedDeviceOrFallsBackToTheDefault) {
  // One sink feeds two sources with the same description, so they differ by id alone and the
  // result shows which was chosen.
  NullSink twins("twinsink", 48000, 1);
  RemappedSource first("twinsink", "twin_a", "Twin");
  RemappedSource second("twinsink", "twin_b", "Twin");
  ASSERT_TRUE(twins.loaded() && first.loaded() && second.loaded());
  // name labels the row in failure messages; asked is what goes to find_input_device.
  struct Row {
    const char* name;
    std::optional<std::string> asked;
    std::string expected_id;
  };
  const Row rows[] = {
      {"no name: the default", std::nullopt, "mic"},
      {"unknown name: the default", std::string("No such microphone"), "mic"},
      {"a sink cannot capture", std::string("Speaker"), "mic"},
      {"a monitor is no microphone", std::string("Monitor of Speaker"), "mic"},
      {"two of one name: the first", std::string("Twin"), "twin_a"},
      {"names match byte for byte", std::string("twin"), "mic"},
  };
  for (const Row& row : rows) {
    // A name that matches nothing is not an error: in each row the lookup must succeed, if need be
    // with the default device.
    auto device = find_input_device(row.asked);
    ASSERT_TRUE(device) << row.name << ": " << device.error();
    EXPECT_EQ(device->id, row.expected_id) << row.name;
  }
}

TEST_F(MicrophoneDevices, ListsNothingWithoutCaptureDevices) {
  // Take the fixture's microphone away for a moment.
  auto modules = pulse().pactl({"list", "short", "modules"});
  // Stays -1 if no line matches, which the check after the loop turns into a failure before
  // anything is unloaded.
  int mic_module = -1;
  std::istringstream lines(modules.out);
  for (std::string line; std::getline(lines, line);) {
    // The space after mic keeps longer names such as mic48000 from matching. The line starts with
    // the module's index, and stoi stops at the first character that is not a digit.
    if (line.find("source_name=mic ") != std::string::npos) mic_module = std::stoi(line);
  }
  ASSERT_GE(mic_module, 0) << modules.out;
  pulse().unload_module(mic_module);
  // The daemon's device list changes some time after the unload, so the test waits until the
  // microphone is really gone.
  EXPECT_TRUE(
      dravik::testing::wait_for_devices([] { return !dravik::testing::lists_input("mic"); }));
  // Both results are taken now but checked only after the microphone is back. An ASSERT that
  // failed before then would leave the fixture without its microphone for later tests.
  auto names = list_input_device_names();
  auto fallback = find_input_device(std::nullopt);
  pulse().load_module(
      "module-remap-source",
      "master=micsink.monitor source_name=mic source_properties=device.description=Microphone");
  // Loading the source again does not by itself make it the default, which other tests in this
  // fixture count on.
  pulse().set_default_source("mic");
  EXPECT_TRUE(dravik::testing::wait_for_devices([] {
    auto device = platform::default_input_device();
    return device && device->id == "mic";
  }));
  ASSERT_TRUE(names) << names.error();
  EXPECT_TRUE(names->empty());
  // With the microphone gone, the lookup has to reject a monitor as the default too, not just
  // leave it out of the list.
  ASSERT_FALSE(fallback) << "a monitor left as the default source is no microphone";
  EXPECT_EQ(fallback.error(), "Failed to get default input device");
}

// How much silence a recording takes after the sound it waits for: more than the longest pause
// within the speech the tests play.
constexpr std::size_t kTailMs = 400;
// How much a capture delivers at the sound's pace before anything is played.
constexpr std::size_t kLeadMs = 200;
// The silence a played tone starts with. On a loaded machine the monitor can miss the first
// milliseconds of a stream that has just started: silence is all it may miss.
constexpr double kToneLeadSeconds = 0.1;

// Counts interleaved values, not frames: 200 ms at 44100 Hz in stereo is 8820 frames, so 17640.
// Multiplying by the channels last keeps the result a whole number of frames.
std::size_t samples_in_ms(std::size_t ms, std::size_t rate, std::size_t channels) {
  return ms * rate / 1000 * channels;
}

// Records a device into `path` while `play` runs, until the sound played, reaching `threshold`
// (16-bit), has been followed by silence.
template <class Play>
void record_microphone(const platform::AudioDevice& device, const std::filesystem::path& path,
                       Collected& collected, double threshold, Play play) {
  auto writer = create_wav_writer(path);
  ASSERT_TRUE(writer) << writer.error();
  // The handlers refer to the caller's Collected, which must outlive the stream. It does, because
  // the stream is local to this function.
  auto stream = start_microphone_stream(
      device, *writer, [&](std::vector<std::int16_t> block) { collected.add(std::move(block)); },
      [&](const std::string& error) { collected.error(error); });
  writer->reset();  // the stream holds the writer from here on
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  // The handler receives the device's own format, so the waits below count at the device's rate
  // and channels, not at the file's 16 kHz mono.
  const std::size_t rate = device.native.sample_rate;
  const std::size_t channels = device.native.channels;
  // Waiting for a steady flow first keeps the beginning of the sound from being lost while the
  // capture is still starting.
  ASSERT_TRUE(collected.wait_for_samples_past_first_block(samples_in_ms(kLeadMs, rate, channels)))
      << "the microphone delivers nothing";
  play();
  // The length of the silence is in frames, as the channel count is passed separately: 400 ms at
  // 48000 Hz is 19200.
  ASSERT_TRUE(collected.wait_for_sound_then_quiet(static_cast<int>(channels), threshold,
                                                  kTailMs * rate / 1000))
      << "the sound played did not arrive whole";
  // Releases the stream and the writer it holds, so the file is complete when the caller reads it.
  stream->reset();
}

// The parameter is the device's sample rate and channel count.
class MicrophoneRecording : public dravik::testing::PulseTest,
                            public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(MicrophoneRecording, RecordsAToneAtTheRightSpeed) {
  const auto [rate, channels] = GetParam();
  TempDir dir;
  const std::string sink = "micsink" + std::to_string(rate);
  NullSink mic_sink(sink, rate, channels);
  RemappedSource source(sink, "mic" + std::to_string(rate), "Mic" + std::to_string(rate));
  ASSERT_TRUE(mic_sink.loaded() && source.loaded());
  dravik::testing::KeepSinkRunning running(sink, rate);
  auto device = find_input_device("Mic" + std::to_string(rate));
  ASSERT_TRUE(device) << device.error();
  // Shows that the named source was found; a fallback to the default device could still record
  // something and hide the mistake.
  ASSERT_EQ(device->native.sample_rate, static_cast<std::uint32_t>(rate));

  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(write_sound(
      tone, dravik::testing::make_tone(rate, channels, 1000.0, 1.0, 0.5f, kToneLeadSeconds)));
  Collected collected;
  // The threshold is in 16-bit units: a tenth of full scale is about 3277, well below the tone's
  // peak of about 16384.
  record_microphone(*device, dir / "recording.wav", collected, 0.1 * 32767,
                    [&] { dravik::testing::play_file(sink, tone); });

  auto recorded = dravik::testing::read_sound(dir / "recording.wav");
  // The file is 16 kHz mono whatever the device delivers.
  ASSERT_EQ(recorded.sample_rate, 16000);
  ASSERT_EQ(recorded.channels, 1);
  auto span = dravik::testing::active_span(recorded.samples, 0.1f);
  // A wrong rate shows up in the length: 44100 Hz samples treated as 48000 Hz would last 0.919 s,
  // far outside the tolerance, and raise the pitch to about 1088 Hz.
  EXPECT_NEAR(span.seconds(16000), 1.0, 0.01);
  // Leaving out 100 samples at both ends, 6.25 ms at 16 kHz, keeps the tone's edges out of the
  // frequency measurement.
  EXPECT_NEAR(
      dravik::testing::tone_frequency(recorded.samples, 16000, span.first + 100, span.last - 100),
      1000.0, 2.0);
  // A peak still near 0.5 shows that turning two channels into one neither doubles nor halves the
  // level.
  EXPECT_NEAR(dravik::testing::peak(recorded.samples), 0.5f, 0.03f);

  // The handler got the device's own samples: all channels, at the device's rate.
  std::lock_guard lock(collected.mutex);
  EXPECT_TRUE(collected.errors.empty());
  std::vector<float> first_channel;
  // Steps one frame at a time and so picks the first channel. Reading the interleaved values as
  // one signal would double the length of a stereo recording.
  for (std::size_t i = 0; i < collected.samples.size(); i += channels) {
    first_channel.push_back(collected.samples[i] / 32767.0f);
  }
  auto device_span = dravik::testing::active_span(first_channel, 0.1f);
  EXPECT_NEAR(device_span.seconds(rate), 1.0, 0.03);
  EXPECT_NEAR(dravik::testing::tone_frequency(first_channel, rate, device_span.first + 100,
                                              device_span.last - 100),
              1000.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, MicrophoneRecording,
                         ::testing::Values(std::pair{44100, 2}, std::pair{48000, 2},
                                           std::pair{48000, 1}),
                         [](const auto& info) {
                           // gtest accepts letters, digits and underscores here and needs unique
                           // names. The channel count is what separates the two 48000 Hz rows, as
                           // in 48000Hz_2ch and 48000Hz_1ch.
                           return std::to_string(info.param.first) + "Hz_" +
                                  std::to_string(info.param.second) + "ch";
                         });

TEST_F(MicrophoneDevices, RecordsSpeechSpokenIntoTheMicrophone) {
  TempDir dir;
  const auto speech = dravik::testing::make_speech(dir.path(), "Dictation test, one two three.");
  ASSERT_FALSE(speech.empty());
  auto original = dravik::testing::read_sound(speech);
  ASSERT_GT(original.sample_rate, 0);
  auto device = find_input_device(std::nullopt);
  ASSERT_TRUE(device) << device.error();
  Collected collected;
  // The loudness of the speech is not fixed, so the threshold is 5% of its own peak, scaled to
  // 16-bit units.
  record_microphone(*device, dir / "recording.wav", collected,
                    0.05 * dravik::testing::peak(original.samples) * 32767,
                    [&] { dravik::testing::play_file("micsink", speech); });
  auto recorded = dravik::testing::read_sound(dir / "recording.wav");
  ASSERT_EQ(recorded.sample_rate, 16000);

  // The same speech, brought to 16 kHz here, lines up with the recording sample by sample.
  auto resampler = Resampler::create(original.sample_rate, 16000);
  ASSERT_TRUE(resampler);
  std::vector<float> expected;
  resampler->process(original.samples, expected);
  // One threshold, taken from the expected signal, serves both spans, so they are measured alike.
  const float threshold = 0.05f * dravik::testing::peak(expected);
  auto expected_span = dravik::testing::active_span(expected, threshold);
  auto recorded_span = dravik::testing::active_span(recorded.samples, threshold);
  // A negative first index means that nothing reached the threshold.
  ASSERT_GE(recorded_span.first, 0) << "the recording is silent";
  EXPECT_NEAR(recorded_span.seconds(16000), expected_span.seconds(16000), 0.02);
  // Length alone would also accept noise of the same duration; the correlation compares the
  // content.
  EXPECT_GT(dravik::testing::speech_correlation(original, recorded), 0.9)
      << "the recording is the speech that was played";
}

TEST_F(MicrophoneDevices, ReportsADeviceThatGoesAway) {
  TempDir dir;
  NullSink sink("gonesink", 48000, 1);
  RemappedSource source("gonesink", "gone", "Going");
  auto device = find_input_device("Going");
  ASSERT_TRUE(device && device->id == "gone");
  auto writer = create_wav_writer(dir / "recording.wav");
  ASSERT_TRUE(writer);
  Collected collected;
  auto stream = start_microphone_stream(
      *device, *writer, [&](std::vector<std::int16_t> block) { collected.add(std::move(block)); },
      [&](const std::string& error) { collected.error(error); });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  // Removes the source from the daemon while the stream is recording from it.
  source.release();
  std::unique_lock lock(collected.mutex);
  // The wait gives up the mutex while it sleeps, so the error handler can store its message, and
  // the predicate also covers an error that came earlier. The lock is declared after the stream
  // and so is released before the stream is destroyed, leaving the mutex free for a late handler
  // call.
  EXPECT_TRUE(collected.changed.wait_for(lock, 5s, [&] { return !collected.errors.empty(); }))
      << "no stream error reported";
}

// pulse_format is the format the sink is created with, expected_format what the capture must
// choose for it. They need not match: s24le is captured as 32-bit float.
struct LoopbackRow {
  int rate;
  int channels;
  const char* pulse_format;
  platform::SampleFormat expected_format;
};

class LoopbackRecording : public dravik::testing::PulseTest,
                          public ::testing::WithParamInterface<LoopbackRow> {};

TEST_P(LoopbackRecording, RecordsWhatTheDefaultOutputPlays) {
  const LoopbackRow row = GetParam();
  TempDir dir;
  // The name carries rate and format, for example out44100s16le, which tells the sinks of the rows
  // apart.
  const std::string sink_name = std::string("out") + std::to_string(row.rate) + row.pulse_format;
  NullSink sink(sink_name, row.rate, row.channels, row.pulse_format);
  ASSERT_TRUE(sink.loaded());
  // create_loopback_capture takes no device and follows the default output, so this must be in
  // place before it is called.
  DefaultSink as_default(sink_name);
  dravik::testing::KeepSinkRunning running(sink_name, row.rate);

  auto writer = create_wav_writer(dir / "recording_output.wav");
  ASSERT_TRUE(writer);
  Collected collected;
  // Ownership runs in a chain: the capture holds the shared callback, which holds this context,
  // which holds the writer. The test resets its own handle at each link, because a handle left
  // over would keep the file open after the capture is released.
  auto context = std::make_shared<SystemAudioCallbackContext>();
  context->writer = *writer;
  writer->reset();
  context->on_audio_block = [&](std::vector<std::int16_t> block) {
    collected.add(std::move(block));
  };
  auto shared = std::make_shared<loopback_capture::SharedLoopbackCallback>();
  // Audio arrives as floats, one vector per channel, at the device's rate; on_system_audio_data
  // passes it on to the writer and the block handler. The lambda keeps its own copy of the context
  // pointer.
  shared->callback = [context](std::vector<std::vector<float>> channels, std::uint32_t rate) {
    on_system_audio_data(*context, std::move(channels), rate);
  };
  context.reset();
  auto made = loopback_capture::create_loopback_capture(shared);
  shared.reset();
  ASSERT_TRUE(made) << made.error();
  // The optional lets the test release the capture in the middle of its body, before it reads the
  // file.
  std::optional<loopback_capture::LoopbackCapture> capture(std::move(*made));
  EXPECT_EQ(capture->config.sample_rate, static_cast<std::uint32_t>(row.rate));
  EXPECT_EQ(capture->config.channels, row.channels);
  EXPECT_EQ(capture->config.format, row.expected_format);

  ASSERT_TRUE(loopback_capture::start_loopback_capture(*capture));
  // Kept just to compare addresses after the second start.
  const platform::RecordStream* built = capture->stream.get();
  ASSERT_TRUE(loopback_capture::start_loopback_capture(*capture));
  EXPECT_EQ(capture->stream.get(), built) << "a second start plays the same stream";
  // Unlike the microphone's handler, this one gets blocks already converted to 16 kHz mono, so 200
  // ms is 3200 samples.
  ASSERT_TRUE(collected.wait_for_samples_past_first_block(samples_in_ms(kLeadMs, 16000, 1)))
      << "the loopback delivers nothing";
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(write_sound(tone, dravik::testing::make_tone(row.rate, row.channels, 1000.0, 1.0,
                                                           0.5f, kToneLeadSeconds)));
  dravik::testing::play_file(sink_name, tone);
  // Sixteen samples make a millisecond at 16 kHz, so this waits for 6400 quiet ones.
  ASSERT_TRUE(collected.wait_for_sound_then_quiet(1, 0.1 * 32767, kTailMs * 16))
      << "the tone played did not arrive whole";
  EXPECT_TRUE(loopback_capture::pause_loopback_capture(*capture));
  capture.reset();  // releasing the capture completes the file

  auto recorded = dravik::testing::read_sound(dir / "recording_output.wav");
  ASSERT_EQ(recorded.sample_rate, 16000);
  ASSERT_EQ(recorded.channels, 1);
  auto span = dravik::testing::active_span(recorded.samples, 0.1f);
  // The five formats must give the same result; a wrong sample width or rate would change the
  // length, the pitch or the peak checked here.
  EXPECT_NEAR(span.seconds(16000), 1.0, 0.01);
  EXPECT_NEAR(
      dravik::testing::tone_frequency(recorded.samples, 16000, span.first + 100, span.last - 100),
      1000.0, 2.0);
  EXPECT_NEAR(dravik::testing::peak(recorded.samples), 0.5f, 0.03f);
  std::lock_guard lock(collected.mutex);
  // One 16-bit value per sample written, but for the resampler's last few that the release writes.
  EXPECT_LE(collected.samples.size(), recorded.samples.size());
  // The allowance of 64 samples is 4 ms at 16 kHz.
  EXPECT_GE(collected.samples.size() + 64, recorded.samples.size());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LoopbackRecording,
    ::testing::Values(LoopbackRow{44100, 2, "s16le", platform::SampleFormat::I16},
                      LoopbackRow{48000, 2, "float32le", platform::SampleFormat::F32},
                      LoopbackRow{48000, 1, "s32le", platform::SampleFormat::I32},
                      LoopbackRow{48000, 2, "u8", platform::SampleFormat::U8},
                      LoopbackRow{48000, 2, "s24le", platform::SampleFormat::F32}),
    [](const ::testing::TestParamInfo<LoopbackRow>& info) {
      // The format has to be part of the name, since three rows share 48000 Hz and two channels.
      return std::string(info.param.pulse_format) + "_" + std::to_string(info.param.rate) + "Hz_" +
             std::to_string(info.param.channels) + "ch";
    });

// Creating a capture settles the device but opens no stream. Pausing must cope with the empty
// stream and must not create one.
TEST_F(MicrophoneDevices, PausingACaptureThatNeverStartedSucceeds) {
  auto capture = loopback_capture::create_loopback_capture(
      std::make_shared<loopback_capture::SharedLoopbackCallback>());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->device.id, "speaker");
  EXPECT_TRUE(loopback_capture::pause_loopback_capture(*capture));
  EXPECT_FALSE(capture->stream);
}

TEST_F(MicrophoneDevices, RecordsBothSidesAndMixesThemWithFfmpeg) {
  TempDir dir;
  const auto speech = dravik::testing::make_speech(dir.path(), "Hello from the microphone.");
  ASSERT_FALSE(speech.empty());
  const auto tone = dir / "tone.wav";
  ASSERT_TRUE(
      write_sound(tone, dravik::testing::make_tone(48000, 2, 1000.0, 1.0, 0.5f, kToneLeadSeconds)));
  const auto mic_path = dir / "recording_1.wav";
  const auto system_path = dir / "recording_1_output.wav";

  auto device = find_input_device(std::nullopt);
  ASSERT_TRUE(device);
  // Idle null sinks render seconds ahead, which would shift one recording against the other.
  dravik::testing::KeepSinkRunning mic_running("micsink",
                                               static_cast<int>(device->native.sample_rate));
  // Runs at the speaker sink's rate, while the microphone's keeper above takes its rate from the
  // device.
  dravik::testing::KeepSinkRunning speaker_running("speaker", 44100);
  auto mic_writer = create_wav_writer(mic_path);
  ASSERT_TRUE(mic_writer);
  Collected mic_heard;
  auto stream = start_microphone_stream(
      *device, *mic_writer,
      [&](std::vector<std::int16_t> block) { mic_heard.add(std::move(block)); },
      [&](const std::string& error) { mic_heard.error(error); });
  mic_writer->reset();
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());

  // This capture starts second, so its file may begin at a later moment than the microphone's. The
  // waits further down allow for that offset.
  auto system_writer = create_wav_writer(system_path);
  ASSERT_TRUE(system_writer);
  auto context = std::make_shared<SystemAudioCallbackContext>();
  context->writer = *system_writer;
  system_writer->reset();
  Collected system_heard;
  context->on_audio_block = [&](std::vector<std::int16_t> block) {
    system_heard.add(std::move(block));
  };
  auto shared = std::make_shared<loopback_capture::SharedLoopbackCallback>();
  shared->callback = [context](std::vector<std::vector<float>> channels, std::uint32_t rate) {
    on_system_audio_data(*context, std::move(channels), rate);
  };
  context.reset();
  auto made = loopback_capture::create_loopback_capture(shared);
  shared.reset();
  ASSERT_TRUE(made) << made.error();
  std::optional<loopback_capture::LoopbackCapture> capture(std::move(*made));
  ASSERT_TRUE(loopback_capture::start_loopback_capture(*capture));

  const std::size_t mic_rate = device->native.sample_rate;
  const std::size_t mic_channels = device->native.channels;
  // Both captures must be delivering before either sound is played, or the start of one recording
  // would be missing.
  ASSERT_TRUE(
      mic_heard.wait_for_samples_past_first_block(samples_in_ms(kLeadMs, mic_rate, mic_channels)))
      << "the microphone delivers nothing";
  ASSERT_TRUE(system_heard.wait_for_samples_past_first_block(samples_in_ms(kLeadMs, 16000, 1)))
      << "the loopback delivers nothing";
  dravik::testing::play_file("micsink", speech);
  const double speech_threshold =
      0.05 * dravik::testing::peak(dravik::testing::read_sound(speech).samples) * 32767;
  ASSERT_TRUE(mic_heard.wait_for_sound_then_quiet(static_cast<int>(mic_channels), speech_threshold,
                                                  kTailMs * mic_rate / 1000))
      << "the speech did not arrive whole";
  // The mix lines both files up at their starts: the tone goes after the speech's end in the
  // loopback's own time line, which may have started later than the microphone's.
  const long speech_end = [&] {
    // The lock lasts only for this lambda, so the microphone's handler can go on adding blocks
    // afterwards.
    std::lock_guard lock(mic_heard.mutex);
    return dravik::testing::last_loud_frame(mic_heard.samples, static_cast<int>(mic_channels),
                                            speech_threshold);
  }();
  // Converts a frame at the microphone's rate to a 16 kHz sample: frame 96000 at 48000 Hz becomes
  // 32000. Multiplying before dividing keeps the precision.
  const std::size_t speech_end_16k = static_cast<std::size_t>(speech_end) * 16000 / mic_rate;
  // Waits until the loopback's own recording is past the point where the speech ends, plus 200 ms.
  // With the speech ending at 32000, that is 35200 samples.
  ASSERT_TRUE(system_heard.wait_for_blocks([&](const Collected& c) {
    return c.samples.size() >= speech_end_16k + samples_in_ms(kLeadMs, 16000, 1);
  })) << "the loopback stalls";
  dravik::testing::play_file("speaker", tone);
  ASSERT_TRUE(system_heard.wait_for_sound_then_quiet(1, 0.1 * 32767, kTailMs * 16))
      << "the tone did not arrive whole";
  EXPECT_TRUE(loopback_capture::pause_loopback_capture(*capture));
  capture.reset();
  // Both captures are released by now, so both input files are complete before they are mixed.
  stream->reset();

  const auto combined = dir / "recording_1_combined.wav";
  Status mixed =
      combine_audio_files(mic_path, system_path, combined, EchoCancellationMode::Advanced);
  ASSERT_TRUE(mixed) << mixed.error();
  // Positions are measured in the recorded files, because the delay between starting a capture and
  // playing a sound varies from run to run.
  auto mic = dravik::testing::read_sound(mic_path);
  auto out = dravik::testing::read_sound(combined);
  ASSERT_EQ(out.sample_rate, 16000);
  ASSERT_EQ(out.channels, 1);
  auto speech_span =
      dravik::testing::active_span(mic.samples, 0.05f * dravik::testing::peak(mic.samples));
  ASSERT_GE(speech_span.first, 0);
  auto system = dravik::testing::read_sound(system_path);
  auto tone_span = dravik::testing::active_span(system.samples, 0.1f);
  ASSERT_GE(tone_span.first, 0);
  // The next two checks depend on this order: if the spans overlapped, the tone could pass for
  // speech in the level check.
  EXPECT_GT(tone_span.first, speech_span.last) << "played one after the other";
  EXPECT_GT(dravik::testing::rms(out.samples, speech_span.first, speech_span.last), 0.01)
      << "speech in the mix";
  // Skips 800 samples, 50 ms, at both ends of the tone. The low limit asks whether the tone is
  // present, not whether it kept its original level of 0.5.
  EXPECT_GT(dravik::testing::tone_amplitude(out.samples, 16000, 1000.0, tone_span.first + 800,
                                            tone_span.last - 800),
            0.02)
      << "tone in the mix";
}

// A plain TEST without the PulseTest fixture, because it needs no daemon and changes the address
// for the whole process.
TEST(WithoutSoundServer, EveryOperationFailsCleanly) {
  // An address where no server answers stands for a machine without sound.
  const char* saved = std::getenv("PULSE_SERVER");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string restore = saved != nullptr ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/dravik-no-sound", 1);
  platform::disconnect_sound_server();  // the app's connection would outlive the address
  auto by_default = find_input_device(std::nullopt);
  auto by_name = find_input_device("Microphone");
  auto names = list_input_device_names();
  auto capture = loopback_capture::create_loopback_capture(
      std::make_shared<loopback_capture::SharedLoopbackCallback>());
  // Returns nothing to check: the test is that the call comes back without a server.
  play_cue_tones(kStartCue.first, kStartCue.second);  // returns, silently
  // The address is restored before the first ASSERT, so a failure here cannot leave later tests
  // without their server. A variable that was unset is removed again, not left as an empty string.
  if (saved != nullptr) {
    setenv("PULSE_SERVER", restore.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  ASSERT_FALSE(by_default);
  // The same text as when a server is running but has no microphone, so a caller cannot tell the
  // two cases apart by it.
  EXPECT_EQ(by_default.error(), "Failed to get default input device");
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error(), "Failed to get input devices");
  ASSERT_FALSE(names);
  // Searches for part of the message, which leaves room for details around it.
  EXPECT_NE(names.error().find("Failed to connect to the sound server"), std::string::npos)
      << names.error();
  EXPECT_FALSE(capture);
}

}  // namespace
}  // namespace dravik::audio
