/*
 * Answers questions about capture and output devices from the one shared server connection. The
 * calls that reach the server take the loop's lock first and keep it until they return. Those that
 * read devices then have ensure_ready connect if needed, and copy their answer out of the shared
 * list while the lock still keeps the loop's callbacks from replacing it.
 */
#include "platform/pulse/audio_device.h"

#include <fmt/format.h>

#include "platform/pulse/audio_pulse.h"

namespace dravik::platform {

// Bytes of one sample of one channel, so a stereo I16 frame takes 2 * 2 = 4. The last return is
// reached only by a value outside the enum.
std::size_t sample_size(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  return 1;
}

Status connect_sound_server() {
  PulseConnection& pulse = PulseConnection::shared();
  PulseLock lock(pulse);
  return pulse.ensure_ready();
}

void disconnect_sound_server() {
  PulseConnection& pulse = PulseConnection::shared();
  PulseLock lock(pulse);
  pulse.disconnect();
}

Result<std::vector<AudioDevice>> list_input_devices() {
  PulseConnection& pulse = PulseConnection::shared();
  PulseLock lock(pulse);
  if (Status ready = pulse.ensure_ready(); !ready) return make_error(ready.error());
  // The return value is copied before the lock's destructor runs, so the caller's list stays
  // unchanged by later notifications.
  return pulse.devices().inputs;
}

Result<AudioDevice> default_input_device() {
  PulseConnection& pulse = PulseConnection::shared();
  PulseLock lock(pulse);
  if (Status ready = pulse.ensure_ready(); !ready) return make_error(ready.error());
  for (const AudioDevice& input : pulse.devices().inputs) {
    if (input.id == pulse.devices().default_source) return input;
  }
  // No default, or the default source is a monitor, which would record the speakers.
  return make_error("There is no default input device");
}

Result<AudioDevice> default_output_device() {
  PulseConnection& pulse = PulseConnection::shared();
  PulseLock lock(pulse);
  if (Status ready = pulse.ensure_ready(); !ready) return make_error(ready.error());
  for (const AudioDevice& output : pulse.devices().outputs) {
    if (output.id == pulse.devices().default_sink) return output;
  }
  return make_error("There is no default output device");
}

// A 16-bit stereo microphone at 44100 Hz gives 2 channels, 44100 and F32: only the format is
// replaced.
StreamConfig default_input_config(const AudioDevice& input) {
  return StreamConfig{input.native.channels, input.native.sample_rate, SampleFormat::F32};
}

StreamConfig default_loopback_config(const AudioDevice& output) { return output.native; }

}  // namespace dravik::platform
