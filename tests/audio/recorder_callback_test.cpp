// The WAV writer and the two capture callbacks of the recorder library, without a device.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <fstream>
#include <numbers>

#include <sndfile.h>

#include "audio/microphone.h"
#include "audio/system_audio.h"
#include "audio/wav_writer.h"
#include "log/modules.h"
#include "support/audio_analysis.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace dravik::audio {
namespace {

using dravik::testing::LogCapture;
using dravik::testing::read_sound;
using dravik::testing::TempDir;

// Reads the file as raw bytes. A file that cannot be opened gives an empty vector, so callers
// check the size before they index into the result.
std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Assembles four little-endian bytes: 80 3E 00 00 gives 0x3E80, that is 16000. The index is not
// checked, so at + 3 must lie inside the vector. The top byte is widened to unsigned first,
// because a byte of 0x80 or more shifted by 24 does not fit a signed int.
std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Little-endian as in u32_at: FE FF reads as 0xFFFE. The caller makes sure that at + 1 is inside
// the vector.
std::uint16_t u16_at(const std::vector<unsigned char>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Checks each header field at its byte offset, then reads the file through read_sound as a second
// opinion. The rows cover the default rate, a file without samples, and a long one. With 3 samples
// the file has 68 + 12 = 80 bytes, the RIFF size is 72 and the data size 12.
TEST(WavWriter, WritesTheExtensibleFloatHeaderWithTheFinalSizes) {
  TempDir dir;
  struct Row {
    std::optional<std::uint32_t> rate;
    std::uint32_t expected_rate;
    int samples;
  };
  for (const Row& row :
       {Row{std::nullopt, 16000, 3}, Row{44100, 44100, 0}, Row{16000, 16000, 40000}}) {
    // Every row writes to the same path, so the second row also shows that an older, longer file
    // is cut: 80 bytes from the first row must become 68.
    const auto path = dir / "out.wav";
    {
      auto writer = create_wav_writer(path, row.rate);
      ASSERT_TRUE(writer) << writer.error();
      // A second reference to the same writer. It lives until the end of this block, which is when
      // the header has to become final.
      SharedWavWriter second_holder = *writer;
      for (int i = 0; i < row.samples; ++i) ASSERT_TRUE((*writer)->writer->write_sample(0.25f));
      // Empties the shared pointer inside the result; second_holder still keeps the writer alive.
      writer->reset();
      // The other holder still has it: the sizes are not final yet.
      auto early = file_bytes(path);
      // The header may still sit in a buffer, so the size test comes first and keeps u32_at from
      // reading past the end. For the row without samples the data size is 0 both early and late,
      // so only the other rows can tell the difference.
      EXPECT_TRUE(early.size() < 68 || u32_at(early, 64) == 0)
          << "final sizes before the last holder let go";
    }
    const auto bytes = file_bytes(path);
    // An ASSERT, since the fixed offsets below need at least 68 bytes.
    ASSERT_EQ(bytes.size(), 68u + 4u * row.samples);
    EXPECT_EQ(std::memcmp(&bytes[0], "RIFF", 4), 0);
    // The RIFF size leaves out the first 8 bytes, the tag and the size field itself: 68 - 8 = 60
    // plus the samples.
    EXPECT_EQ(u32_at(bytes, 4), 60u + 4u * row.samples);
    EXPECT_EQ(std::memcmp(&bytes[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32_at(bytes, 16), 40u) << "the extensible format chunk";
    EXPECT_EQ(u16_at(bytes, 20), 0xFFFE);
    EXPECT_EQ(u16_at(bytes, 22), 1) << "mono";
    EXPECT_EQ(u32_at(bytes, 24), row.expected_rate);
    // Bytes per second: one channel of 4-byte samples, so 44100 Hz gives 176400.
    EXPECT_EQ(u32_at(bytes, 28), row.expected_rate * 4);
    EXPECT_EQ(u16_at(bytes, 32), 4);
    EXPECT_EQ(u16_at(bytes, 34), 32);
    // Length of the extension after the basic fields: 16 + 2 + 22 makes the 40 bytes of the format
    // chunk, which starts at 20 and so puts the data tag at 60.
    EXPECT_EQ(u16_at(bytes, 36), 22);
    EXPECT_EQ(u16_at(bytes, 38), 32);
    EXPECT_EQ(u16_at(bytes, 44), 3) << "IEEE float sub-format";
    EXPECT_EQ(std::memcmp(&bytes[60], "data", 4), 0);
    EXPECT_EQ(u32_at(bytes, 64), 4u * row.samples);
    // Other readers agree.
    auto sound = read_sound(path);
    EXPECT_EQ(sound.sample_rate, static_cast<int>(row.expected_rate));
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    ASSERT_EQ(sound.samples.size(), static_cast<std::size_t>(row.samples));
    // back() on an empty vector is undefined, and the second row has no samples. The exact
    // comparison holds because 0.25 has an exact float form.
    if (row.samples > 0) {
      EXPECT_EQ(sound.samples.back(), 0.25f);
    }
  }
}

TEST(WavWriter, ReportsAFileItCannotCreate) {
  LogCapture log(audio_log(), spdlog::level::trace);
  auto writer = create_wav_writer("/nonexistent-folder/recording.wav");
  ASSERT_FALSE(writer);
  EXPECT_NE(writer.error().find("No such file or directory"), std::string::npos) << writer.error();
  EXPECT_TRUE(log.contains("error", "Error creating WavWriter: ")) << "logged";
}

// The file holds the user's voice: only the user reads it, also when it replaces an older file.
TEST(WavWriter, CreatesTheFileReadableByTheUserAlone) {
  TempDir dir;
  const std::filesystem::path old_file = dir / "old.wav";
  // Leaves an existing file with wider permissions. A mode given at creation applies to new files
  // alone, so this case needs the writer to do more than pass a mode to open.
  std::ofstream(old_file) << "older";
  ::chmod(old_file.c_str(), 0644);
  for (const auto& path : {dir / "new.wav", old_file}) {
    SCOPED_TRACE(path.string());
    // The returned writer is a temporary and is gone when this statement ends, so the mode is read
    // after the file has been let go.
    ASSERT_TRUE(create_wav_writer(path));
    EXPECT_EQ(dravik::testing::file_mode(path), 0600u);
  }
}

// The disk fills up (here a file size limit) in the middle of a recording: what
// was written before stays playable, cut to whole samples, with a true header.
TEST(WavWriter, AWriteThatFailsPartWayKeepsTheAudioBeforeIt) {
  TempDir dir;
  const std::filesystem::path path = dir / "cut.wav";
  constexpr std::size_t kFitting = 1000;
  // The size limit and the ignored signal belong to a whole process, so a child takes them and the
  // test process keeps its own. The child reports by exit code: 0 for a failed write seen, 2 for
  // no limit set, 3 for no writer, 4 for no failure noticed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Room for the header, 1000 samples and half of the next one.
    rlimit limit{68 + 4 * kFitting + 2, RLIM_INFINITY};
    // The limit is 68 + 4000 + 2 = 4070 bytes. With SIGXFSZ ignored, a write past it returns an
    // error instead of killing the child.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    auto writer = create_wav_writer(path);
    if (!writer) ::_exit(3);
    bool failed = false;
    // Offers 400,000 bytes, far past the limit, and goes on after the first failure, so later
    // writes must not spoil what is already in the file.
    for (std::size_t i = 0; i < 100'000; ++i) {
      std::lock_guard lock((*writer)->mutex);
      if (!(*writer)->writer->write_sample(static_cast<float>(i) / 100'000.0f)) failed = true;
    }
    // Must come before _exit, which runs no destructors: the header would otherwise keep its
    // unfinished sizes.
    writer->reset();
    ::_exit(failed ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer never reported the failed write";
  // 4068 bytes: the two bytes of the half-written sample are gone.
  EXPECT_EQ(std::filesystem::file_size(path), 68 + 4 * kFitting);
  std::vector<unsigned char> bytes = file_bytes(path);
  EXPECT_EQ(u32_at(bytes, 64), 4 * kFitting) << "the data size in the header";
  EXPECT_EQ(u32_at(bytes, 4), 60 + 4 * kFitting) << "the RIFF size in the header";
  std::vector<float> samples = read_sound(path).samples;
  ASSERT_EQ(samples.size(), kFitting);
  for (std::size_t i = 0; i < kFitting; ++i) {
    // Each sample has its own value, so a lost, repeated or shifted one shows up with its index.
    ASSERT_EQ(samples[i], static_cast<float>(i) / 100'000.0f) << "sample " << i;
  }
}

// A microphone context writing to a file in `dir`, collecting the handler's blocks.
struct Microphone {
  // The handlers capture this, so the object must stay at its address while the context can still
  // call them. `file` replaces the default path, for instance with a device that refuses writes.
  Microphone(const TempDir& dir, std::uint16_t channels, std::uint32_t rate,
             const std::filesystem::path& file = {}) {
    path = file.empty() ? dir / "mic.wav" : file;
    auto writer = create_wav_writer(path);
    EXPECT_TRUE(writer) << writer.error();
    auto made = make_microphone_callback_context(
        *writer, channels, rate,
        [this](std::vector<std::int16_t> block) { blocks.push_back(std::move(block)); },
        [this](const std::string& error) { write_errors.push_back(error); });
    EXPECT_TRUE(made) << made.error();
    context = *made;
  }
  // Drops the context first, because the header gets its final sizes when the last holder of the
  // writer lets go. No callback may run on this object afterwards.
  std::vector<float> finish() {
    context.reset();
    return read_sound(path).samples;
  }
  std::filesystem::path path;
  std::shared_ptr<MicrophoneCallbackContext> context;
  std::vector<std::vector<std::int16_t>> blocks;
  std::vector<std::string> write_errors;
};

// With one channel at 16000 Hz there is nothing to mix or resample, so four samples in are four
// out. The file holds value / 32767, which takes -32768 slightly below -1, while the handler gets
// the integers unchanged.
TEST(MicrophoneCallback, WritesEverySampleOnceAtSixteenKilohertzMono) {
  TempDir dir;
  Microphone mic(dir, 1, 16000);
  const std::vector<std::int16_t> block = {0, 16383, -32768, 32767};
  on_microphone_data_i16(*mic.context, block);
  std::vector<float> file = mic.finish();
  ASSERT_EQ(file.size(), 4u);
  EXPECT_FLOAT_EQ(file[1], 16383.0f / 32767.0f);
  EXPECT_FLOAT_EQ(file[2], -32768.0f / 32767.0f);
  ASSERT_EQ(mic.blocks.size(), 1u);
  EXPECT_EQ(mic.blocks[0], block);
}

// Three stereo frames become three mono samples in the file, but the handler gets all six
// interleaved values. They are scaled by 32767 and cut toward zero: 0.4 gives 13106.8, so 13106,
// and -0.5 gives -16383.
TEST(MicrophoneCallback, MixesFramesAndHandsOnTheWholeBlock) {
  TempDir dir;
  Microphone mic(dir, 2, 16000);
  // Left and right of each frame average; no value mixes two frames.
  const std::vector<float> block = {0.2f, 0.4f, -0.5f, -0.1f, 1.0f, 0.0f};
  on_microphone_data_f32(*mic.context, block);
  std::vector<float> file = mic.finish();
  ASSERT_EQ(file.size(), 3u);
  EXPECT_FLOAT_EQ(file[0], 0.3f);
  EXPECT_FLOAT_EQ(file[1], -0.3f);
  EXPECT_FLOAT_EQ(file[2], 0.5f);
  ASSERT_EQ(mic.blocks.size(), 1u);
  EXPECT_EQ(mic.blocks[0], (std::vector<std::int16_t>{6553, 13106, -16383, -3276, 32767, 0}));
}

// Silence is 32768 here. The file holds (value - 32768) / 32768, so 65535 becomes 0.99997, and the
// handler gets value - 32768 as a signed number.
TEST(MicrophoneCallback, ConvertsUnsignedSamples) {
  TempDir dir;
  Microphone mic(dir, 1, 16000);
  on_microphone_data_u16(*mic.context, std::vector<std::uint16_t>{32768, 0, 65535});
  std::vector<float> file = mic.finish();
  ASSERT_EQ(file.size(), 3u);
  EXPECT_FLOAT_EQ(file[0], 0.0f);
  EXPECT_FLOAT_EQ(file[1], -1.0f);
  EXPECT_NEAR(file[2], 0.99997f, 1e-5);
  EXPECT_EQ(mic.blocks[0], (std::vector<std::int16_t>{0, -32768, 32767}));
}

// Feeds one second of a 440 Hz tone in 100 blocks, 441 frames each at 44100 Hz. Both the length
// and the pitch of the file are checked, so neither a wrong ratio nor samples lost between blocks
// goes unseen.
TEST(MicrophoneCallback, ResamplesEachDeviceRateToSixteenKilohertz) {
  struct Row {
    std::uint32_t rate;
    std::uint16_t channels;
  };
  for (const Row& row : {Row{8000, 1}, Row{44100, 2}, Row{48000, 1}, Row{48000, 2}}) {
    TempDir dir;
    Microphone mic(dir, row.channels, row.rate);
    const std::size_t frames_per_block = row.rate / 100;  // 10 ms
    std::size_t handed_on = 0;
    for (std::uint32_t block = 0; block < 100; ++block) {
      std::vector<float> samples;
      for (std::size_t f = 0; f < frames_per_block; ++f) {
        // Time runs on from the absolute frame number, so the tone has no jump where two blocks
        // meet.
        double t = static_cast<double>(block * frames_per_block + f) / row.rate;
        float value = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * t));
        for (std::uint16_t c = 0; c < row.channels; ++c) samples.push_back(value);
      }
      on_microphone_data_f32(*mic.context, samples);
    }
    for (const auto& block : mic.blocks) handed_on += block.size();
    std::vector<float> file = mic.finish();
    EXPECT_NEAR(static_cast<double>(file.size()), 16000.0, 2.0) << row.rate;
    EXPECT_NEAR(dravik::testing::tone_frequency(file, 16000, 100, 15900), 440.0, 0.5) << row.rate;
    // The handler's blocks are neither mixed nor resampled: 48000 Hz stereo hands on 96,000
    // samples while the file gets about 16,000.
    EXPECT_EQ(handed_on, 100 * frames_per_block * row.channels)
        << "the handler gets the device's samples";
  }
}

// An empty block still reaches the microphone handler as one empty call, unlike in the
// system-audio callback, which makes no call for it.
TEST(MicrophoneCallback, HandsOnAnEmptyBlockAndWritesNothing) {
  TempDir dir;
  Microphone mic(dir, 2, 48000);
  on_microphone_data_f32(*mic.context, std::vector<float>{});
  EXPECT_TRUE(mic.finish().empty());
  ASSERT_EQ(mic.blocks.size(), 1u);
  EXPECT_TRUE(mic.blocks[0].empty());
}

TEST(MicrophoneCallback, LogsAFailedWriteAndStillHandsOnTheBlock) {
  TempDir dir;
  LogCapture log(audio_log(), spdlog::level::trace);
  // /dev/full opens normally and then fails each write with "No space left on device".
  Microphone mic(dir, 1, 16000, "/dev/full");
  const std::vector<float> block(20000, 0.1f);  // more than the writer buffers
  for (int i = 0; i < 3; ++i) on_microphone_data_f32(*mic.context, block);
  EXPECT_TRUE(log.contains("error", "Failed to write sample: No space left on device"));
  EXPECT_EQ(mic.blocks.size(), 3u);
  // Lets go of the writer before counting, so that an error logged while closing would be counted
  // too.
  mic.context.reset();
  // The first failure is the only one told: the file takes nothing after it.
  EXPECT_EQ(log.count("error", "Failed to write sample"), 1u);
  // The error handler gets the bare system text, without the prefix used in the log.
  EXPECT_EQ(mic.write_errors, std::vector<std::string>{"No space left on device"});
}

TEST(MicrophoneCallback, RefusesOtherSampleFormats) {
  TempDir dir;
  Microphone mic(dir, 1, 16000);
  using platform::SampleFormat;
  for (SampleFormat format :
       {SampleFormat::I8, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8, SampleFormat::U32,
        SampleFormat::U64, SampleFormat::F64}) {
    auto callback = make_microphone_data_callback(format, mic.context);
    ASSERT_FALSE(callback);
    EXPECT_EQ(callback.error(), "Unsupported sample format");
  }
  for (SampleFormat format : {SampleFormat::I16, SampleFormat::U16, SampleFormat::F32}) {
    EXPECT_TRUE(make_microphone_data_callback(format, mic.context));
  }
}

// A system-audio context writing to a file in `dir`, collecting the handler's blocks.
struct SystemAudio {
  // The context already exists when this body runs, through its member initializer, so the body
  // just fills in the writer and the handler. The handler captures this, so the object must not
  // move.
  explicit SystemAudio(const TempDir& dir, const std::filesystem::path& file = {})
      : path(file.empty() ? dir / "mic_output.wav" : file) {
    auto writer = create_wav_writer(path);
    EXPECT_TRUE(writer) << writer.error();
    context->writer = *writer;
    context->on_audio_block = [this](std::vector<std::int16_t> block) {
      blocks.push_back(std::move(block));
    };
  }
  // Destroys the context, and with it the last hold on the writer, before the file is read.
  std::vector<float> finish() {
    context.reset();
    return read_sound(path).samples;
  }
  std::filesystem::path path;
  std::unique_ptr<SystemAudioCallbackContext> context =
      std::make_unique<SystemAudioCallbackContext>();
  std::vector<std::vector<std::int16_t>> blocks;
};

TEST(SystemAudioCallback, LogsOnlyTheFirstFailedWrite) {
  TempDir dir;
  LogCapture log(audio_log(), spdlog::level::trace);
  SystemAudio system(dir, "/dev/full");
  const std::vector<std::vector<float>> block{std::vector<float>(20000, 0.1f)};
  for (int i = 0; i < 3; ++i) on_system_audio_data(*system.context, block, 16000);
  system.context.reset();
  EXPECT_TRUE(log.contains("error", "Failed to write sample: No space left on device"));
  EXPECT_EQ(log.count("error", "Failed to write sample"), 1u)
      << "the first failure is the only one told";
}

// Channels arrive as one vector each, not interleaved, and the handler gets the mono mix. In the
// short-channel row the missing right sample counts as zero and the divisor stays 2: 0.6 / 2 =
// 0.3. Out of range, 1.7 stays 1.7 in the file but is clamped to 1 for the handler, giving 32767.
TEST(SystemAudioCallback, MixesChannelsFrameByFrame) {
  struct Row {
    const char* name;
    std::vector<std::vector<float>> channels;
    std::vector<float> file;
    std::vector<std::int16_t> handed_on;
  };
  const Row rows[] = {
      {"stereo", {{0.2f, -0.5f}, {0.4f, -0.1f}}, {0.3f, -0.3f}, {9830, -9830}},
      {"right channel one short", {{0.2f, 0.6f}, {0.4f}}, {0.3f, 0.3f}, {9830, 9830}},
      {"out of range: written as is, clamped for the handler",
       {{1.7f, -2.0f}},
       {1.7f, -2.0f},
       {32767, -32767}},
      {"no channels", {}, {}, {}},
      {"empty channel 0", {{}, {}}, {}, {}},
  };
  for (const Row& row : rows) {
    TempDir dir;
    SystemAudio system(dir);
    on_system_audio_data(*system.context, row.channels, 16000);
    std::vector<float> file = system.finish();
    ASSERT_EQ(file.size(), row.file.size()) << row.name;
    for (std::size_t i = 0; i < file.size(); ++i) EXPECT_FLOAT_EQ(file[i], row.file[i]) << row.name;
    // An empty expectation means no call at all, not one call with an empty block.
    if (row.handed_on.empty()) {
      EXPECT_TRUE(system.blocks.empty()) << row.name << ": no handler call";
    } else {
      ASSERT_EQ(system.blocks.size(), 1u) << row.name;
      EXPECT_EQ(system.blocks[0], row.handed_on) << row.name;
    }
  }
}

// Samples written without resampling would number 44,100 instead of 16,000, and the 1000 Hz tone
// would read as about 363 Hz.
TEST(SystemAudioCallback, ResamplesFromTheDeviceRate) {
  // 44.1 kHz must not play fast: a second of it is a second of file.
  for (std::uint32_t rate : {44100u, 48000u}) {
    TempDir dir;
    SystemAudio system(dir);
    const std::size_t frames = rate / 100;
    for (std::size_t block = 0; block < 100; ++block) {
      std::vector<float> left, right;
      for (std::size_t f = 0; f < frames; ++f) {
        double t = static_cast<double>(block * frames + f) / rate;
        left.push_back(0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * t)));
        right.push_back(left.back());
      }
      on_system_audio_data(*system.context, {left, right}, rate);
    }
    std::vector<float> file = system.finish();
    EXPECT_NEAR(static_cast<double>(file.size()), 16000.0, 2.0) << rate;
    EXPECT_NEAR(dravik::testing::tone_frequency(file, 16000, 100, 15900), 1000.0, 1.0) << rate;
  }
}

// The callback must give up a block rather than wait for the writer's mutex. It runs here on the
// thread that holds the lock, so a wait would never end.
TEST(SystemAudioCallback, DropsTheBlockWhileTheWriterIsBusy) {
  TempDir dir;
  SystemAudio system(dir);
  {
    std::lock_guard busy(system.context->writer->mutex);
    on_system_audio_data(*system.context, {{0.1f, 0.2f}}, 16000);
  }
  on_system_audio_data(*system.context, {{0.3f}}, 16000);
  std::vector<float> file = system.finish();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_FLOAT_EQ(file[0], 0.3f);
  // The dropped block skips the handler as well, so the file and the handler both see just the
  // second block.
  EXPECT_EQ(system.blocks.size(), 1u);
}

}  // namespace
}  // namespace dravik::audio
