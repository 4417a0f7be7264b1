#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace dravik::testing {

// One PulseAudio daemon per test process, started on first use with a runtime folder of its
// own (mode 0700): a null sink "speaker" (the default sink), a null sink "micsink" and the
// source "mic" remapped from micsink's monitor (the default source), so that the microphone is
// not a monitor. It sets PULSE_SERVER and PULSE_RUNTIME_PATH for the process and stops at exit.
// When the daemon cannot start, shared() fails the current test naming the reason (or the
// package) and running() is false.
class PulseServer {
 public:
  static PulseServer& shared();
  bool running() const { return process_ && process_->started(); }
  const std::string& error() const { return error_; }
  const std::filesystem::path& runtime_dir() const { return dir_; }

  // pactl against this daemon.
  CommandResult pactl(const std::vector<std::string>& args);
  // Loads a module and returns its index; fails the current test when it cannot.
  std::optional<int> load_module(const std::string& name, const std::string& arguments);
  void unload_module(int index);
  void set_default_sink(const std::string& sink);
  void set_default_source(const std::string& source);

  // Ends the daemon with SIGKILL, as a crash would, and waits until it is gone.
  void kill();
  // Starts it again after kill(), at the same address with the same sinks and sources; fails
  // the current test when it cannot.
  bool restart();

  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

 private:
  PulseServer();
  ~PulseServer();
  void launch();

  std::filesystem::path dir_;
  std::optional<BackgroundProcess> process_;
  std::string error_;
};

// A null sink loaded for one test and unloaded when the object goes, with the given rate,
// channel count and PulseAudio sample format (for example "s16le", "float32le", "u8").
class NullSink {
 public:
  NullSink(const std::string& name, int rate, int channels, const std::string& format = "s16le");
  ~NullSink();
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;
  bool loaded() const { return index_.has_value(); }

 private:
  std::optional<int> index_;
};

// Plays a sound file into a sink with paplay and waits until it has been played.
// Fails the current test (naming pulseaudio-utils when paplay is missing) and returns false
// when it cannot.
bool play_file(const std::string& sink, const std::filesystem::path& file);
// The same in the background: the returned process ends when the file has been played.
BackgroundProcess start_playing(const std::string& sink, const std::filesystem::path& file);

// Plays silence into a sink while it lives. An idle null sink's monitor drops the first
// milliseconds of the next sound played into it, which a test measuring that sound must avoid.
class KeepSinkRunning {
 public:
  // The rate is the sink's own: another would make PulseAudio switch the sink to it. Returns
  // once the sink runs.
  KeepSinkRunning(const std::string& sink, int rate);

 private:
  BackgroundProcess process_;
};

}  // namespace dravik::testing
