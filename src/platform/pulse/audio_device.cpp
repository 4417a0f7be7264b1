#include "platform/pulse/audio_device.h"

#include <fmt/format.h>

#include <optional>

#include "platform/pulse/audio_pulse.h"

namespace dravik::platform {

namespace {

// The layer's view of a PulseAudio sample format, rate and channels. Formats PulseAudio has but
// the layer does not deliver unchanged (24-bit, A-law, byte-swapped) read as float:
// the server converts them.
StreamConfig config_of(const pa_sample_spec& spec) {
  StreamConfig config;
  config.channels = spec.channels;
  config.sample_rate = spec.rate;
  switch (spec.format) {
    case PA_SAMPLE_U8: config.format = SampleFormat::U8; break;
    case PA_SAMPLE_S16NE: config.format = SampleFormat::I16; break;
    case PA_SAMPLE_S32NE: config.format = SampleFormat::I32; break;
    default: config.format = SampleFormat::F32; break;
  }
  return config;
}

AudioDevice device_of(const char* id, const char* description, const pa_sample_spec& spec) {
  AudioDevice device;
  device.id = id != nullptr ? id : "";
  device.name = description != nullptr ? description : "";
  device.native = config_of(spec);
  return device;
}

struct SourceList {
  PulseConnection* connection;
  std::vector<AudioDevice> inputs;
};

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* list = static_cast<SourceList*>(userdata);
  if (eol != 0 || info == nullptr) {
    list->connection->signal();
    return;
  }
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are not microphones
  list->inputs.push_back(device_of(info->name, info->description, info->sample_spec));
}

struct SinkLookup {
  PulseConnection* connection;
  std::optional<AudioDevice> output;
};

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* lookup = static_cast<SinkLookup*>(userdata);
  if (eol != 0 || info == nullptr) {
    lookup->connection->signal();
    return;
  }
  AudioDevice device = device_of(info->name, info->description, info->sample_spec);
  device.monitor_id = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
  lookup->output = std::move(device);
}

struct Defaults {
  PulseConnection* connection;
  std::string source;
  std::string sink;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* defaults = static_cast<Defaults*>(userdata);
  if (info != nullptr) {
    defaults->source = info->default_source_name != nullptr ? info->default_source_name : "";
    defaults->sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
  }
  defaults->connection->signal();
}

Result<std::vector<AudioDevice>> list_inputs(PulseConnection& connection) {
  SourceList list{&connection, {}};
  PulseLock lock(connection);
  if (!connection.wait(pa_context_get_source_info_list(connection.context(), on_source_info,
                                                       &list))) {
    return make_error(fmt::format("Failed to list the sound sources: {}", connection.last_error()));
  }
  return std::move(list.inputs);
}

Result<Defaults> server_defaults(PulseConnection& connection) {
  Defaults defaults{&connection, {}, {}};
  PulseLock lock(connection);
  if (!connection.wait(pa_context_get_server_info(connection.context(), on_server_info,
                                                  &defaults))) {
    return make_error(fmt::format("Failed to read the sound server's defaults: {}",
                                  connection.last_error()));
  }
  return defaults;
}

}  // namespace

std::size_t sample_size(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 1;
}

Result<std::vector<AudioDevice>> list_input_devices() {
  auto connection = PulseConnection::connect("Dravik device list");
  if (!connection) return make_error(connection.error());
  return list_inputs(**connection);
}

Result<AudioDevice> default_input_device() {
  auto connection = PulseConnection::connect("Dravik device list");
  if (!connection) return make_error(connection.error());
  auto defaults = server_defaults(**connection);
  if (!defaults) return make_error(defaults.error());
  auto inputs = list_inputs(**connection);
  if (!inputs) return make_error(inputs.error());
  for (AudioDevice& input : *inputs) {
    if (input.id == defaults->source) return std::move(input);
  }
  // No default, or the default source is a monitor, which would record the speakers.
  return make_error("There is no default input device");
}

Result<AudioDevice> default_output_device() {
  auto connection = PulseConnection::connect("Dravik device list");
  if (!connection) return make_error(connection.error());
  auto defaults = server_defaults(**connection);
  if (!defaults) return make_error(defaults.error());
  if (defaults->sink.empty()) return make_error("There is no default output device");
  PulseConnection& pulse = **connection;
  SinkLookup lookup{&pulse, std::nullopt};
  PulseLock lock(pulse);
  if (!pulse.wait(pa_context_get_sink_info_by_name(pulse.context(), defaults->sink.c_str(),
                                                   on_sink_info, &lookup)) ||
      !lookup.output) {
    return make_error("There is no default output device");
  }
  return std::move(*lookup.output);
}

StreamConfig default_input_config(const AudioDevice& input) {
  return StreamConfig{input.native.channels, input.native.sample_rate, SampleFormat::F32};
}

StreamConfig default_loopback_config(const AudioDevice& output) { return output.native; }

}  // namespace dravik::platform
