/*
 * Plays a block of mono samples synchronously: the calling thread opens a stream, feeds it as the
 * server makes room, then waits for the drain. The stream's callbacks carry no audio; they run on
 * the loop's thread and wake the caller, which checks the stream again itself. Both sides share
 * one Playback on the caller's stack, so the stream must be closed before that object is gone.
 */
#include <fmt/format.h>

#include <algorithm>

#include "platform/pulse/audio_device.h"
#include "platform/pulse/audio_pulse.h"

namespace dravik::platform {

namespace {

// Owns the stream, so each early return of play_and_wait closes it too. The stream may still be
// null then, which close_stream accepts.
struct Playback {
  PulseConnection* connection;
  pa_stream* stream = nullptr;
  bool drained = false;

  std::string last_error() const { return PulseConnection::error_of(stream); }

  ~Playback() { connection->close_stream(stream); }
};

void signal_playback(pa_stream*, void* userdata) {
  static_cast<Playback*>(userdata)->connection->signal();
}

void signal_writable(pa_stream*, std::size_t, void* userdata) {
  static_cast<Playback*>(userdata)->connection->signal();
}

// Runs with the loop's lock held, so the waiting caller sees the flag and the ended operation
// together once it wakes.
void on_drained(pa_stream*, int success, void* userdata) {
  auto* playback = static_cast<Playback*>(userdata);
  playback->drained = success != 0;
  playback->connection->signal();
}

}  // namespace

Status play_and_wait(std::span<const float> mono, std::uint32_t sample_rate) {
  // One channel of native-endian 32-bit floats. A rate PulseAudio does not accept, such as 0, is
  // refused before the server is contacted.
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sample_rate, 1};
  if (!pa_sample_spec_valid(&spec)) return make_error("Invalid playback configuration");
  PulseConnection& pulse = PulseConnection::shared();
  // Declared before the lock and therefore destroyed after it: the lock is released first, then
  // close_stream takes it for itself. Callbacks that run in between still find a live object.
  Playback playback{&pulse};

  PulseLock lock(pulse);
  if (Status ready = pulse.ensure_ready(); !ready) return make_error(ready.error());
  playback.stream = pa_stream_new(pulse.context(), "Dravik sound", &spec, nullptr);
  if (playback.stream == nullptr) {
    return make_error(fmt::format("Failed to create the playback stream: {}",
                                  PulseConnection::error_of(pulse.context())));
  }
  pa_stream_set_state_callback(playback.stream, signal_playback, &playback);
  pa_stream_set_write_callback(playback.stream, signal_writable, &playback);
  if (pa_stream_connect_playback(playback.stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr,
                                 nullptr) < 0) {
    return make_error(fmt::format("Failed to open the playback stream: {}", playback.last_error()));
  }
  const auto* data = reinterpret_cast<const unsigned char*>(mono.data());
  std::size_t remaining = mono.size_bytes();
  // Renewed at every write: a long sound keeps the server busy, a silent server does not.
  pa_usec_t deadline = PulseConnection::answer_deadline();
  // Each pass reads the state afresh, because a wake-up does not say what changed. An empty sound
  // leaves the loop as soon as the stream is ready, without a write.
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(playback.stream);
    if (!PA_STREAM_IS_GOOD(state)) {
      return make_error(fmt::format("Playback failed: {}", playback.last_error()));
    }
    if (state == PA_STREAM_READY) {
      if (remaining == 0) break;
      std::size_t writable = pa_stream_writable_size(playback.stream);
      if (writable > 0) {
        // Whole samples only: a split float would shift every later sample.
        std::size_t bytes = std::min(writable, remaining) / sizeof(float) * sizeof(float);
        if (bytes > 0) {
          // Without a free callback PulseAudio copies the bytes, so the caller's samples need to
          // live only until this function returns.
          if (pa_stream_write(playback.stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return make_error(fmt::format("Playback failed: {}", playback.last_error()));
          }
          data += bytes;
          remaining -= bytes;
          deadline = PulseConnection::answer_deadline();
          // Looks for more room at once instead of waiting, since no further signal is promised
          // for room that is already there.
          continue;
        }
      }
    }
    // Waiting releases the loop's lock, which lets the callbacks run and the stream advance.
    if (Status waited = pulse.wait_until(deadline); !waited) {
      return make_error(fmt::format("Playback failed: {}", waited.error()));
    }
  }
  Status drained = pulse.wait(pa_stream_drain(playback.stream, on_drained, &playback));
  // The operation can end normally and still report failure through its callback, so both results
  // are checked.
  if (drained && !playback.drained) drained = make_error(playback.last_error());
  if (!drained) return make_error(fmt::format("Playback failed: {}", drained.error()));
  return Ok{};
}

}  // namespace dravik::platform
