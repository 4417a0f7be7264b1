#pragma once

// Inside the audio device layer only: the app's one PulseAudio connection.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/pulse/audio_device.h"

namespace dravik::platform {

// What the server offers, as its change notifications last told us.
struct DeviceList {
  std::vector<AudioDevice> inputs;   // sources that are not monitors, in the server's order
  std::vector<AudioDevice> outputs;  // sinks, with their monitors
  std::string default_source;
  std::string default_sink;
};

// One threaded main loop for the whole run and a context on it, made on first use and made
// again on the first use after the server went away. Streams, playback and the device list
// all go through it, so a recording starts without a connection of its own. Every call into
// the context or its streams happens with the loop's lock held (PulseLock); the loop's
// callbacks already run with it held and must never take it. Lock order: the loop's lock
// first, then whatever a callback takes (the WAV writer's, the audio listeners', the
// recording thread's channel).
class PulseConnection {
 public:
  // The process's connection; its loop runs from the first call to the end of the process.
  static PulseConnection& shared();

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // How long the server may take to answer one request; a server that
  // accepts the connection and then says nothing cannot hold a caller longer.
  static constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;
  // The time by which an answer asked for now is due.
  static pa_usec_t answer_deadline() { return pa_rtclock_now() + kAnswerTimeout; }

  // With the lock held: a context that is ready and a device list that is loaded,
  // connecting first when there is none (or the server went away).
  Status ensure_ready();
  // With the lock held: drops the context (after a connection being made is done); the next
  // ensure_ready connects afresh, to the server configured then.
  void disconnect();

  pa_threaded_mainloop* loop() const { return loop_; }
  // With the lock held, after ensure_ready succeeded.
  pa_context* context() const { return context_; }
  const DeviceList& devices() const { return devices_; }

  // Waits, with the lock held, for the loop's next signal; the error, once `deadline`
  // has passed, says the server did not answer in time.
  Status wait_until(pa_usec_t deadline);
  // Waits, with the lock held, for the operation to end; the error says why it did not
  // (the connection broke, or the server did not answer in time).
  Status wait(pa_operation* operation);
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Takes the lock: clears the stream's callbacks, which run under it, so that none runs
  // afterwards, then disconnects and releases the stream.
  void close_stream(pa_stream* stream);

  // The context's (or the stream's context's) last error in words.
  static std::string error_of(pa_context* context);
  static std::string error_of(pa_stream* stream) { return error_of(pa_stream_get_context(stream)); }

 private:
  PulseConnection();
  Status connect();
  void drop_context();
  void refresh_devices();

  static void on_context_state(pa_context* context, void* userdata);
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                       void* userdata);
  static void on_server_info(pa_context* context, const pa_server_info* info, void* userdata);
  static void on_source_info(pa_context* context, const pa_source_info* info, int eol,
                             void* userdata);
  static void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* userdata);

  // All below under the loop's lock.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool connecting_ = false;  // one caller connects; the others wait for it
  DeviceList devices_;       // the last complete listing
  DeviceList incoming_;      // the listing being answered
  std::uint64_t refreshes_asked_ = 0;
  std::uint64_t refreshes_done_ = 0;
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
