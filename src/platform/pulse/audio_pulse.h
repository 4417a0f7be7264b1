#pragma once

// Inside the audio device layer only: one PulseAudio connection on a threaded main loop.

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/pulse/audio_device.h"

namespace dravik::platform {

// A threaded main loop with a context that is connected and ready. Every call into
// the context or its streams happens with the loop's lock held (PulseLock); the
// loop's callbacks already run with it held.
class PulseConnection {
 public:
  static Result<std::unique_ptr<PulseConnection>> connect(const char* client_name);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // How long the server may take to answer one request; a server that
  // accepts the connection and then says nothing cannot hold a caller longer.
  static constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string last_error() const;

  // The time by which an answer asked for now is due.
  static pa_usec_t answer_deadline() { return pa_rtclock_now() + kAnswerTimeout; }

  // Waits, with the lock held, for the loop's next signal; false, with
  // last_error() saying so, once `deadline` has passed.
  bool wait_until(pa_usec_t deadline);

  // Waits, with the lock held, for the operation to end; false when it was cancelled
  // (the connection broke) or the server did not answer in time.
  bool wait(pa_operation* operation);
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  PulseConnection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool timed_out_ = false;  // under the loop's lock
};

class PulseLock {
 public:
  explicit PulseLock(const PulseConnection& connection) : loop_(connection.loop()) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// The PulseAudio format of a layer format; PA_SAMPLE_INVALID where PulseAudio has none.
pa_sample_format_t to_pulse_format(SampleFormat format);

}  // namespace dravik::platform
