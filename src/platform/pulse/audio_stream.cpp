/*
 * Records audio from a PulseAudio source and hands the samples to a callback. Opening an input and
 * opening an output's monitor both end in open_stream, which connects the stream corked and
 * returns once the server reports it ready; play and pause then uncork and cork it. The PulseAudio
 * callbacks work on the stream's Impl and signal the shared connection, which wakes a thread
 * waiting for a state change or an answer. Opening, play and pause hold PulseLock while they talk
 * to the server.
 */
#include <fmt/format.h>

#include <vector>

#include "platform/pulse/audio_device.h"
#include "platform/pulse/audio_pulse.h"

namespace dravik::platform {

struct RecordStream::Impl {
  PulseConnection* connection = nullptr;
  pa_stream* stream = nullptr;
  StreamConfig config;
  AudioDataCallback on_data;
  AudioErrorCallback on_error;
  std::vector<unsigned char> silence;  // stands in for the holes PulseAudio reports
  bool operation_succeeded = false;
  bool ready = false;  // errors before this are the opening's own result

  // When open_stream gives up, its lock is released before this runs, because impl is declared
  // ahead of the lock. The stream may still be null then.
  ~Impl() { connection->close_stream(stream); }

  std::string last_error() const { return PulseConnection::error_of(stream); }
};

namespace {

void on_readable(pa_stream* stream, std::size_t, void* userdata) {
  auto* impl = static_cast<RecordStream::Impl*>(userdata);
  const std::size_t bytes_per_sample = sample_size(impl->config.format);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Zero bytes means the buffer is empty, and PulseAudio forbids a drop in that case. A null
    // pointer with a nonzero size is a hole, which must be dropped like data.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    if (data == nullptr) {
      // Unsigned 8-bit audio rests at its midpoint, 0x80; signed and float samples rest at zero.
      impl->silence.assign(bytes, impl->config.format == SampleFormat::U8 ? 0x80 : 0);
      data = impl->silence.data();
    }
    // The count is in samples over all channels: 1920 bytes of 2-byte stereo give 960, that is 480
    // per channel. The pointer is good only until the drop below, so the callback must use or copy
    // the data before it returns.
    impl->on_data(data, bytes / bytes_per_sample);
    pa_stream_drop(stream);
  }
}

void on_stream_state(pa_stream* stream, void* userdata) {
  auto* impl = static_cast<RecordStream::Impl*>(userdata);
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED && impl->ready) impl->on_error(impl->last_error());
  impl->connection->signal();
}

void on_success(pa_stream*, int success, void* userdata) {
  auto* impl = static_cast<RecordStream::Impl*>(userdata);
  impl->operation_succeeded = success != 0;
  impl->connection->signal();
}

Result<std::unique_ptr<RecordStream>> open_stream(const std::string& source,
                                                  const StreamConfig& config,
                                                  AudioDataCallback on_data,
                                                  AudioErrorCallback on_error) {
  pa_sample_spec spec{to_pulse_format(config.format), config.sample_rate,
                      static_cast<std::uint8_t>(config.channels)};
  if (spec.format == PA_SAMPLE_INVALID) {
    return make_error("The sound server cannot deliver this sample format");
  }
  if (!pa_sample_spec_valid(&spec)) return make_error("Invalid stream configuration");

  auto impl = std::make_unique<RecordStream::Impl>();
  impl->connection = &PulseConnection::shared();
  impl->config = config;
  impl->on_data = std::move(on_data);
  impl->on_error = std::move(on_error);

  PulseConnection& pulse = *impl->connection;
  PulseLock lock(pulse);
  if (Status ready = pulse.ensure_ready(); !ready) return make_error(ready.error());
  impl->stream = pa_stream_new(pulse.context(), "Dravik capture", &spec, nullptr);
  if (impl->stream == nullptr) {
    return make_error(fmt::format("Failed to create the capture stream: {}",
                                  PulseConnection::error_of(pulse.context())));
  }
  // Small fragments: without them a monitor delivers its audio in bursts of seconds.
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  // 10 ms of audio: at 48000 Hz, stereo and 2 bytes a sample, that is 480 * 4 = 1920 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
  // Set before connecting, so that no state change goes unseen. The raw pointer stays good because
  // moving the unique_ptr into RecordStream does not move the Impl.
  pa_stream_set_state_callback(impl->stream, on_stream_state, impl.get());
  pa_stream_set_read_callback(impl->stream, on_readable, impl.get());
  // A stream stays on its device: when the device goes, the stream reports an error.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                              PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(impl->stream, source.c_str(), &attr, flags) < 0) {
    return make_error(fmt::format("Failed to open the capture stream: {}", impl->last_error()));
  }
  // One deadline covers the whole loop, not each wait. The signal belongs to the shared
  // connection, so a wake may concern another stream, and the state is read again each time.
  const pa_usec_t deadline = PulseConnection::answer_deadline();
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(impl->stream);
    if (state == PA_STREAM_READY) break;
    Status waited =
        PA_STREAM_IS_GOOD(state) ? pulse.wait_until(deadline) : make_error(impl->last_error());
    if (!waited) {
      return make_error(fmt::format("Failed to open the capture stream: {}", waited.error()));
    }
  }
  impl->ready = true;
  return std::make_unique<RecordStream>(std::move(impl));
}

Status set_corked(RecordStream::Impl& impl, bool corked) {
  PulseLock lock(*impl.connection);
  // Cleared first, or a success left from an earlier call would pass for this one's answer.
  impl.operation_succeeded = false;
  Status waited =
      impl.connection->wait(pa_stream_cork(impl.stream, corked ? 1 : 0, on_success, &impl));
  // The wait can end well although the server refused the request; the flag from on_success tells
  // the two apart.
  if (waited && !impl.operation_succeeded) waited = make_error(impl.last_error());
  if (!waited) {
    return make_error(fmt::format("Failed to {} the capture stream: {}", corked ? "pause" : "start",
                                  waited.error()));
  }
  return Ok{};
}

}  // namespace

RecordStream::RecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordStream::~RecordStream() = default;

Status RecordStream::play() { return set_corked(*impl_, false); }
Status RecordStream::pause() { return set_corked(*impl_, true); }

Result<std::unique_ptr<RecordStream>> open_input_stream(const AudioDevice& input,
                                                        const StreamConfig& config,
                                                        AudioDataCallback on_data,
                                                        AudioErrorCallback on_error) {
  return open_stream(input.id, config, std::move(on_data), std::move(on_error));
}

Result<std::unique_ptr<RecordStream>> open_loopback_stream(const AudioDevice& output,
                                                           const StreamConfig& config,
                                                           AudioDataCallback on_data,
                                                           AudioErrorCallback on_error) {
  // PulseAudio exposes what an output plays as a separate source, its monitor, and that source is
  // what gets recorded.
  if (output.monitor_id.empty()) return make_error("The output device has no monitor");
  return open_stream(output.monitor_id, config, std::move(on_data), std::move(on_error));
}

}  // namespace dravik::platform
