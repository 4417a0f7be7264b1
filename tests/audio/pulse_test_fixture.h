#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "support/pulse_server.h"

namespace dravik::testing {

// Tests against the test process's own PulseAudio daemon.
class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PulseServer::shared().running()); }
  PulseServer& pulse() { return PulseServer::shared(); }
};

// A source remapped from a sink's monitor, so that it counts as a microphone.
class RemappedSource {
 public:
  RemappedSource(const std::string& master_sink, const std::string& name, const std::string& description)
      : index_(PulseServer::shared().load_module(
            "module-remap-source", "master=" + master_sink + ".monitor source_name=" + name +
                                       " source_properties=device.description=" + description)) {}
  ~RemappedSource() { release(); }
  RemappedSource(const RemappedSource&) = delete;
  RemappedSource& operator=(const RemappedSource&) = delete;
  bool loaded() const { return index_.has_value(); }
  void release() {
    if (index_) PulseServer::shared().unload_module(*index_);
    index_.reset();
  }

 private:
  std::optional<int> index_;
};

// Makes a sink the default while it lives, then gives "speaker" the place back.
class DefaultSink {
 public:
  explicit DefaultSink(const std::string& sink) { PulseServer::shared().set_default_sink(sink); }
  ~DefaultSink() { PulseServer::shared().set_default_sink("speaker"); }
};

// Collects the 16-bit blocks and stream errors a capture hands on, from its own thread.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int16_t> samples;
  std::size_t blocks = 0;
  std::vector<std::string> errors;

  void add(std::vector<std::int16_t> block) {
    std::lock_guard lock(mutex);
    samples.insert(samples.end(), block.begin(), block.end());
    ++blocks;
  }
  void error(const std::string& text) {
    std::lock_guard lock(mutex);
    errors.push_back(text);
    changed.notify_all();
  }
};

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
    EXPECT_TRUE(arrived_.wait_for(lock, std::chrono::seconds(5), [this] { return !samples_.empty(); }))
        << "the output's monitor delivers nothing";
    samples_.clear();
  }
  // Ends the recording and returns what it heard.
  int sample_rate() const { return sample_rate_; }
  std::vector<float> stop() {
    stream_.reset();
    return samples_;
  }

 private:
  std::unique_ptr<platform::RecordStream> stream_;
  int sample_rate_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<float> samples_;
};

}  // namespace dravik::testing
