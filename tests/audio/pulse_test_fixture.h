#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pulse/audio_device.h"
#include "support/audio_analysis.h"
#include "support/output_recording.h"
#include "support/pulse_server.h"
#include "support/wait.h"

namespace dravik::testing {

// Tests against the test process's own PulseAudio daemon.
class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PulseServer::shared().running()); }
  PulseServer& pulse() { return PulseServer::shared(); }
};

// The device layer follows the server's change notifications, which arrive a moment after a
// pactl call has returned: waits until `seen()` holds, false at the deadline.
inline bool wait_for_devices(const std::function<bool()>& seen) {
  return wait_until(seen, kAudioDeadline, std::chrono::milliseconds(10));
}

// Whether the device layer lists a capture device of that id.
inline bool lists_input(const std::string& id) {
  auto devices = platform::list_input_devices();
  return devices && std::any_of(devices->begin(), devices->end(),
                                [&](const platform::AudioDevice& d) { return d.id == id; });
}

// Whether the device layer's default output is that sink.
inline bool default_output_is(const std::string& sink) {
  auto output = platform::default_output_device();
  return output && output->id == sink;
}

// A source remapped from a sink's monitor, so that it counts as a microphone; it exists for
// the device layer too once constructed, and no more once released.
class RemappedSource {
 public:
  RemappedSource(const std::string& master_sink, const std::string& name,
                 const std::string& description)
      : name_(name),
        index_(PulseServer::shared().load_module(
            "module-remap-source", "master=" + master_sink + ".monitor source_name=" + name +
                                       " source_properties=device.description=" + description)) {
    if (!index_) return;
    EXPECT_TRUE(wait_for_devices([&] { return lists_input(name_); })) << name_;
  }
  ~RemappedSource() { release(); }
  RemappedSource(const RemappedSource&) = delete;
  RemappedSource& operator=(const RemappedSource&) = delete;
  bool loaded() const { return index_.has_value(); }
  void release() {
    if (!index_) return;
    PulseServer::shared().unload_module(*index_);
    index_.reset();
    EXPECT_TRUE(wait_for_devices([&] { return !lists_input(name_); })) << name_;
  }

 private:
  std::string name_;
  std::optional<int> index_;
};

// Makes a sink the default while it lives, then gives "speaker" the place back.
class DefaultSink {
 public:
  explicit DefaultSink(const std::string& sink) {
    PulseServer::shared().set_default_sink(sink);
    EXPECT_TRUE(wait_for_devices([&] { return default_output_is(sink); })) << sink;
  }
  ~DefaultSink() {
    PulseServer::shared().set_default_sink("speaker");
    EXPECT_TRUE(wait_for_devices([] { return default_output_is("speaker"); }));
  }
};

// Collects the 16-bit blocks and stream errors a capture hands on, from its own thread.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int16_t> samples;
  std::size_t blocks = 0;
  std::size_t first_block = 0;  // the samples of the first block
  std::vector<std::string> errors;

  void add(std::vector<std::int16_t> block) {
    std::lock_guard lock(mutex);
    if (blocks == 0) first_block = block.size();
    samples.insert(samples.end(), block.begin(), block.end());
    ++blocks;
    changed.notify_all();
  }
  void error(const std::string& text) {
    std::lock_guard lock(mutex);
    errors.push_back(text);
    changed.notify_all();
  }
  // Waits until `ready(*this)` holds, asked under the lock at every block (woken, not
  // polled); false at the deadline.
  template <class Ready>
  bool wait_for_blocks(Ready ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kAudioDeadline, [&] { return ready(*this); });
  }
  // Waits until the capture has delivered `count` samples past its first block. A monitor hands
  // over what its sink rendered ahead in one burst and runs at the sound's pace from then on.
  bool wait_for_samples_past_first_block(std::size_t count) {
    return wait_for_blocks([count](const Collected& c) {
      return c.blocks > 0 && c.samples.size() >= c.first_block + count;
    });
  }
  // Waits until a sound reaching `threshold` has arrived and then `quiet_frames` frames below it.
  bool wait_for_sound_then_quiet(int channels, double threshold, std::size_t quiet_frames) {
    return wait_for_blocks([&](const Collected& c) {
      return sound_then_quiet(c.samples, channels, threshold, quiet_frames);
    });
  }
};

}  // namespace dravik::testing
