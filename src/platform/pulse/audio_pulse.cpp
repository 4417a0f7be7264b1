/*
 * Keeps one PulseAudio context on a threaded loop and mirrors the server's devices. Callers hold
 * the loop's lock, ask for something and sleep in wait_until; the loop's callbacks store the
 * answers and signal, and the woken caller checks its condition again. Each change notification
 * asks for a complete new listing, which is gathered in `incoming_` and moved to `devices_` when
 * its last answer ends. A broken context stays until ensure_ready replaces it or disconnect drops
 * it.
 */
#include "platform/pulse/audio_pulse.h"

#include <sys/time.h>

#include <fmt/format.h>

#include "log/log.h"
#include "log/modules.h"

namespace dravik::platform {

namespace {

// Only wakes the waiters. The one whose time is up learns so from its next call to wait_until,
// which compares the clock.
void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

std::string timeout_text() {
  return fmt::format("the sound server did not answer within {} s",
                     PulseConnection::kAnswerTimeout / PA_USEC_PER_SEC);
}

// The layer's view of a PulseAudio sample format, rate and channels. Formats PulseAudio has but
// the layer does not deliver unchanged (24-bit, A-law, byte-swapped) read as float:
// the server converts them.
StreamConfig config_of(const pa_sample_spec& spec) {
  StreamConfig config;
  config.channels = spec.channels;
  config.sample_rate = spec.rate;
  switch (spec.format) {
    case PA_SAMPLE_U8:
      config.format = SampleFormat::U8;
      break;
    case PA_SAMPLE_S16NE:
      config.format = SampleFormat::I16;
      break;
    case PA_SAMPLE_S32NE:
      config.format = SampleFormat::I32;
      break;
    default:
      config.format = SampleFormat::F32;
      break;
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

}  // namespace

PulseConnection& PulseConnection::shared() {
  // Never destroyed: streams and cue threads may still use it while the process exits.
  static PulseConnection* connection = new PulseConnection();
  return *connection;
}

PulseConnection::PulseConnection() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
    fatal_error(audio_log(), "Failed to start the PulseAudio main loop");
  }
}

std::string PulseConnection::error_of(pa_context* context) {
  // No context means no errno to read, so the error is given as a terminated connection.
  return pa_strerror(context != nullptr ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED);
}

Status PulseConnection::ensure_ready() {
  const pa_usec_t deadline = answer_deadline();
  // Waiting in connect releases the lock, so other callers can get in here while a connection is
  // half made. `connecting_` holds them back, and the deadline is set once, so unrelated signals
  // do not extend their wait.
  while (connecting_) {
    if (Status waited = wait_until(deadline); !waited) {
      return make_error(fmt::format("Failed to connect to the sound server: {}", waited.error()));
    }
  }
  // A ready context is not enough: the device list must have arrived at least once, or callers
  // would read an empty one. After a failed attempt by another caller this test fails, and the
  // waiter makes an attempt of its own.
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY &&
      refreshes_done_ > 0) {
    return Ok{};
  }
  connecting_ = true;
  Status connected = connect();
  connecting_ = false;
  // The waiters wake now but cannot go on until this thread gives up the lock, so they never see
  // the failed context that is dropped next.
  signal();
  if (!connected) drop_context();
  return connected;
}

Status PulseConnection::connect() {
  // Clears away a context that broke earlier, along with its counters and its device list.
  drop_context();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Dravik");
  if (context_ == nullptr) return make_error("Failed to create a PulseAudio context");
  pa_context_set_state_callback(context_, on_context_state, this);
  // Never spawn a server of our own: the user's session provides it.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return make_error(fmt::format("Failed to connect to the sound server: {}", error_of(context_)));
  }
  // One deadline covers both the handshake and the first listing: if the handshake takes 3 s, 2 s
  // are left for the devices.
  const pa_usec_t deadline = answer_deadline();
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return make_error(
          fmt::format("Failed to connect to the sound server: {}", error_of(context_)));
    }
    if (Status waited = wait_until(deadline); !waited) {
      return make_error(fmt::format("Failed to connect to the sound server: {}", waited.error()));
    }
  }
  // The device list follows the server's notifications from here on; readers take it as is.
  pa_context_set_subscribe_callback(context_, on_event, this);
  auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
  if (pa_operation* subscribed = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
    // Gives up only our reference; the request itself goes on.
    pa_operation_unref(subscribed);
  }
  refreshes_done_ = 0;
  refresh_devices();
  // Waits for the listing asked for just now: with 1 asked, the loop ends when on_sink_info raises
  // the done count to 1. Notifications that arrive meanwhile may ask for more, but those are not
  // waited for.
  const std::uint64_t first = refreshes_asked_;
  while (refreshes_done_ < first) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      return make_error(fmt::format("Failed to list the sound devices: {}", error_of(context_)));
    }
    if (Status waited = wait_until(deadline); !waited) {
      return make_error(fmt::format("Failed to list the sound devices: {}", waited.error()));
    }
  }
  return Ok{};
}

void PulseConnection::disconnect() {
  // Its maker still uses a connection being made.
  const pa_usec_t deadline = answer_deadline();
  // Ends when the other caller has finished or the deadline has passed. In the second case
  // `connecting_` is still set and the context is left to its maker.
  while (connecting_ && wait_until(deadline)) {
  }
  if (!connecting_) drop_context();
}

void PulseConnection::drop_context() {
  if (context_ == nullptr) return;
  // The callbacks go first, because disconnecting changes the context's state and would otherwise
  // call back into this object.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  // Cancels the listings still asked for: their callbacks do not run any more.
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  // Zero makes ensure_ready wait for a listing from the next context, so devices of the old server
  // are not offered as current.
  refreshes_asked_ = refreshes_done_ = 0;
  devices_ = {};
}

// The three answers come back in the order asked, each whole, so one listing at a time
// fills `incoming_`: the server's defaults first, the sinks last.
void PulseConnection::refresh_devices() {
  pa_operation* operations[] = {
      pa_context_get_server_info(context_, on_server_info, this),
      pa_context_get_source_info_list(context_, on_source_info, this),
      pa_context_get_sink_info_list(context_, on_sink_info, this),
  };
  // The operations keep running after our references are released; their results come through the
  // callbacks.
  for (pa_operation* operation : operations) {
    if (operation != nullptr) pa_operation_unref(operation);
  }
  // Only the sink listing is counted, because its end is what raises `refreshes_done_`.
  if (operations[2] != nullptr) ++refreshes_asked_;
}

void PulseConnection::on_context_state(pa_context*, void* userdata) {
  // A context that failed stays in place until the next use replaces it.
  static_cast<PulseConnection*>(userdata)->signal();
}

// Which device changed does not matter, since everything is listed again. This runs on the loop's
// thread with the lock held, so it only sends requests and does not wait.
void PulseConnection::on_event(pa_context*, pa_subscription_event_type_t, std::uint32_t,
                               void* userdata) {
  static_cast<PulseConnection*>(userdata)->refresh_devices();
}

void PulseConnection::on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  // First answer of a listing: starts from empty so that devices are not added to those of an
  // earlier one.
  self->incoming_ = {};
  if (info == nullptr) return;
  self->incoming_.default_source =
      info->default_source_name != nullptr ? info->default_source_name : "";
  self->incoming_.default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
}

void PulseConnection::on_source_info(pa_context*, const pa_source_info* info, int eol,
                                     void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  // The end marker of the sources needs no action; the sinks are still to come.
  if (eol != 0 || info == nullptr) return;
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are not microphones
  self->incoming_.inputs.push_back(device_of(info->name, info->description, info->sample_spec));
}

void PulseConnection::on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  if (eol == 0 && info != nullptr) {
    AudioDevice device = device_of(info->name, info->description, info->sample_spec);
    device.monitor_id = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
    self->incoming_.outputs.push_back(std::move(device));
    return;
  }
  // The finished list replaces the old one in one step under the lock, so readers see either the
  // previous listing or this one, never a mixture.
  self->devices_ = std::move(self->incoming_);
  self->incoming_ = {};
  ++self->refreshes_done_;
  self->signal();
}

void PulseConnection::close_stream(pa_stream* stream) {
  if (stream == nullptr) return;
  // Getting the lock also waits for a callback that is running. Whatever the callbacks' userdata
  // points to must stay alive until this function returns.
  PulseLock lock(*this);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

// Success means only that something woke the thread: another request's signal, or the timer
// itself. Callers must therefore loop and test their own condition; the timeout is reported by the
// call that starts at or after the deadline.
Status PulseConnection::wait_until(pa_usec_t deadline) {
  const pa_usec_t now = pa_rtclock_now();
  if (now >= deadline) return make_error(timeout_text());
  // Wakes this wait at the deadline if nothing else does before.
  timeval at{};
  // The deadline is on PulseAudio's monotonic clock but the timer takes wall-clock time, so the
  // remaining span is carried over: a deadline of 12.0 s at 10.5 s sets the timer 1.5 s from now.
  pa_gettimeofday(&at);
  pa_timeval_add(&at, deadline - now);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  pa_time_event* wake = api->time_new(api, &at, on_deadline, loop_);
  // Releases the lock while asleep and holds it again on return, so shared state may have changed
  // across this line.
  pa_threaded_mainloop_wait(loop_);
  // An early wake-up leaves the timer pending; freeing it keeps it from signalling later waits.
  if (wake != nullptr) api->time_free(wake);
  return Ok{};
}

// Takes over the caller's reference and releases it on each path. A null operation means the
// request could not be made, and the context's error says why.
Status PulseConnection::wait(pa_operation* operation) {
  if (operation == nullptr) return make_error(error_of(context_));
  const pa_usec_t deadline = answer_deadline();
  pa_operation_state_t state;
  Status waited = Ok{};
  while ((state = pa_operation_get_state(operation)) == PA_OPERATION_RUNNING) {
    waited = wait_until(deadline);
    if (!waited) {
      // After the cancel the operation's callback no longer runs, so its userdata, such as a
      // Playback on the caller's stack, may go away.
      pa_operation_cancel(operation);
      break;
    }
  }
  pa_operation_unref(operation);
  if (!waited) return waited;
  // An operation that stopped running without being done was cancelled, as happens when the
  // connection breaks.
  if (state != PA_OPERATION_DONE) return make_error(error_of(context_));
  return Ok{};
}

// Reverse of config_of for the four formats that one can produce; the other layer formats have no
// PulseAudio counterpart, so callers must expect PA_SAMPLE_INVALID.
pa_sample_format_t to_pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I8:
    case SampleFormat::I64:
    case SampleFormat::U16:
    case SampleFormat::U32:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return PA_SAMPLE_INVALID;
  }
  return PA_SAMPLE_INVALID;
}

}  // namespace dravik::platform
