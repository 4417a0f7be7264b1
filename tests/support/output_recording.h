#pragma once

// What the test PulseAudio daemon's default output plays, recorded from its monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pulse/audio_device.h"
#include "support/audio_analysis.h"

namespace dravik::testing {

// How long a test waits for audio it expects: far beyond what a loaded machine needs.
inline constexpr auto kAudioDeadline = std::chrono::seconds(20);

// Records what the default output plays, as mono float at the output's own rate, from its
// monitor. (Another rate would make PulseAudio try to switch an idle sink to it.)
class OutputRecording {
 public:
  OutputRecording() {
    auto output = platform::default_output_device();
    EXPECT_TRUE(output) << output.error();
    if (!output) return;
    sample_rate_ = static_cast<int>(output->native.sample_rate);
    auto stream = platform::open_loopback_stream(
        *output, platform::StreamConfig{1, output->native.sample_rate, platform::SampleFormat::F32},
        [this](const void* data, std::size_t count) {
          const auto* samples = static_cast<const float*>(data);
          std::lock_guard lock(mutex_);
          samples_.insert(samples_.end(), samples, samples + count);
          arrived_.notify_all();
        },
        [](const std::string& error) { ADD_FAILURE() << "recording the output: " << error; });
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) return;
    stream_ = std::move(*stream);
    EXPECT_TRUE(stream_->play());
    // A null sink renders ahead by up to 2 s until a client asks for less; wait until the
    // monitor runs at the recording's pace before anything is played.
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(arrived_.wait_for(lock, kAudioDeadline, [this] { return !samples_.empty(); }))
        << "the output's monitor delivers nothing";
    samples_.clear();
  }
  int sample_rate() const { return sample_rate_; }
  // Waits until the monitor has delivered `ms` of audio since the recording began.
  bool wait_for_ms(int ms) {
    const auto count = static_cast<std::size_t>(sample_rate_) * static_cast<std::size_t>(ms) / 1000;
    return wait_for_heard(
        [count](const std::vector<float>& heard) { return heard.size() >= count; });
  }
  // Waits until a sound reaching `threshold` has been heard and then `quiet_ms` of silence.
  bool wait_for_sound_then_quiet(float threshold, int quiet_ms) {
    const auto quiet =
        static_cast<std::size_t>(sample_rate_) * static_cast<std::size_t>(quiet_ms) / 1000;
    return wait_for_heard([&](const std::vector<float>& heard) {
      return sound_then_quiet(heard, 1, threshold, quiet);
    });
  }
  // Ends the recording and returns what it heard.
  std::vector<float> stop() {
    stream_.reset();
    return samples_;
  }

 private:
  // Asked under the lock at every block the monitor delivers (woken, not polled).
  template <class Ready>
  bool wait_for_heard(Ready ready) {
    if (!stream_) return false;
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kAudioDeadline, [&] { return ready(samples_); });
  }

  int sample_rate_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<float> samples_;
  // Last, so that it is closed first: its callback, on the sound server's thread, writes to the
  // members above until then.
  std::unique_ptr<platform::RecordStream> stream_;
};

}  // namespace dravik::testing
