#pragma once

// The audio device layer: capture devices, the loopback of the default output,
// record streams and playback. The Linux implementation talks to a PulseAudio
// server (PipeWire's pulse server works too) over one connection that the app keeps for
// its whole run; nothing of it leaks into this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace dravik::platform {

// The sample formats a stream can deliver, signed, unsigned and float.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

std::size_t sample_size(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// A capture device (a source that is not a monitor) or an output device (a sink).
struct AudioDevice {
  std::string id;          // the server's name for it, unique
  std::string name;        // the human-readable description; empty when it has none
  std::string monitor_id;  // outputs only: the source that carries what it plays
  StreamConfig native;     // the device's own format, rate and channels
};

// Every call below connects first when the app has no connection, or its server went away
// since the last call; this one only connects. The error says why it cannot.
Status connect_sound_server();
// Drops the connection; the next call connects afresh, to the server configured then.
void disconnect_sound_server();

// The device list as the server's change notifications last gave it: a device that has just
// appeared or gone shows once its notification has arrived.
// Capture devices in the server's order.
Result<std::vector<AudioDevice>> list_input_devices();
// The default capture device; an error when the default source is missing or a monitor.
Result<AudioDevice> default_input_device();
Result<AudioDevice> default_output_device();

// The configuration a microphone stream is opened with: 32-bit float at the device's
// own rate and channel count, so that the server converts any device format.
StreamConfig default_input_config(const AudioDevice& input);
// The configuration of the loopback of an output device: its own format where the
// layer can deliver it unchanged, else 32-bit float.
StreamConfig default_loopback_config(const AudioDevice& output);

// Interleaved samples of the stream's format: `count` samples, all channels together.
using AudioDataCallback = std::function<void(const void* samples, std::size_t count)>;
using AudioErrorCallback = std::function<void(const std::string& error)>;

// A capture stream. Created paused; callbacks run on the stream's own thread, one
// block at a time. Destroying it stops the callbacks, waiting for a running one.
class RecordStream {
 public:
  struct Impl;
  explicit RecordStream(std::unique_ptr<Impl> impl);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  Status play();
  Status pause();

 private:
  std::unique_ptr<Impl> impl_;
};

Result<std::unique_ptr<RecordStream>> open_input_stream(const AudioDevice& input,
                                                        const StreamConfig& config,
                                                        AudioDataCallback on_data,
                                                        AudioErrorCallback on_error);
// Captures what the output device plays, through its monitor.
Result<std::unique_ptr<RecordStream>> open_loopback_stream(const AudioDevice& output,
                                                           const StreamConfig& config,
                                                           AudioDataCallback on_data,
                                                           AudioErrorCallback on_error);

// Plays mono float samples on the default output device and returns when they have
// been played; the server converts them to the device's rate and channels.
Status play_and_wait(std::span<const float> mono, std::uint32_t sample_rate);

}  // namespace dravik::platform
