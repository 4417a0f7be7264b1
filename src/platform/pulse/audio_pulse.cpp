#include "platform/pulse/audio_pulse.h"

#include <fmt/format.h>

namespace dravik::platform {

namespace {

void on_context_state(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(const char* client_name) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return make_error("Failed to create the PulseAudio main loop");
  connection->context_ =
      pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), client_name);
  if (connection->context_ == nullptr) return make_error("Failed to create a PulseAudio context");
  pa_context_set_state_callback(connection->context_, on_context_state, connection->loop_);
  // Never spawn a server of our own: the user's session provides it.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return make_error(fmt::format("Failed to connect to the sound server: {}",
                                  connection->last_error()));
  }
  if (pa_threaded_mainloop_start(connection->loop_) < 0) {
    return make_error("Failed to start the PulseAudio main loop");
  }
  PulseLock lock(*connection);
  const pa_usec_t deadline = answer_deadline();
  for (;;) {
    pa_context_state_t state = pa_context_get_state(connection->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || !connection->wait_until(deadline)) {
      return make_error(fmt::format("Failed to connect to the sound server: {}",
                                    connection->last_error()));
    }
  }
  return connection;
}

PulseConnection::~PulseConnection() {
  if (loop_ != nullptr && context_ != nullptr) {
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
  }
  // Stopping joins the loop's thread, so no callback runs after this.
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) pa_context_unref(context_);
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

std::string PulseConnection::last_error() const {
  if (timed_out_) {
    return fmt::format("the sound server did not answer within {} s", kAnswerTimeout / PA_USEC_PER_SEC);
  }
  return pa_strerror(pa_context_errno(context_));
}

bool PulseConnection::wait_until(pa_usec_t deadline) {
  if (pa_rtclock_now() >= deadline) {
    timed_out_ = true;
    return false;
  }
  // Wakes this wait at the deadline if nothing else does before.
  pa_time_event* wake = pa_context_rttime_new(context_, deadline, on_deadline, loop_);
  pa_threaded_mainloop_wait(loop_);
  if (wake != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(wake);
  timed_out_ = false;
  return true;
}

bool PulseConnection::wait(pa_operation* operation) {
  if (operation == nullptr) return false;
  const pa_usec_t deadline = answer_deadline();
  pa_operation_state_t state;
  while ((state = pa_operation_get_state(operation)) == PA_OPERATION_RUNNING) {
    if (!wait_until(deadline)) {
      pa_operation_cancel(operation);
      break;
    }
  }
  pa_operation_unref(operation);
  return state == PA_OPERATION_DONE;
}

pa_sample_format_t to_pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I8:
    case SampleFormat::I64:
    case SampleFormat::U16:
    case SampleFormat::U32:
    case SampleFormat::U64:
    case SampleFormat::F64: return PA_SAMPLE_INVALID;
  }
  return PA_SAMPLE_INVALID;
}

}  // namespace dravik::platform
