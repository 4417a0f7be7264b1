// From the Start command (ActionRecording in Idle, through the conversation listener) to the
// first microphone samples written, against the test PulseAudio daemon; beside it, what
// PulseAudio alone needs to open a record stream on the same source and deliver its first
// block, on the connection the app already has. 150 runs each (the source delivers every 10 ms,
// so fewer leave the medians to where each open fell in that period), interleaved; p50 and p99 in
// milliseconds and their ratio.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "conversation/conversation_listener.h"
#include "conversation/recording.h"
#include "platform/pulse/audio_device.h"
#include "platform/shell.h"
#include "state/processor.h"
#include "state/state.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 150;
constexpr auto kCuesPlayed = std::chrono::milliseconds(700);

class NoWindows final : public dravik::platform::Shell {
 public:
  void dispatch(std::function<void()> work) override { work(); }
  bool is_main_thread() const override { return true; }
  dravik::Status ask(std::function<void()> work) override {
    work();
    return dravik::Ok{};
  }
  dravik::Status create_window(const dravik::platform::WindowOptions&) override {
    return dravik::Ok{};
  }
  bool window_exists(const std::string&) override { return false; }
  std::vector<std::string> window_labels() override { return {}; }
  void show(const std::string&) override {}
  void hide(const std::string&) override {}
  void set_focus(const std::string&) override {}
  void minimize(const std::string&) override {}
  void unminimize(const std::string&) override {}
  void close(const std::string&) override {}
  void center(const std::string&) override {}
  void set_size(const std::string&, dravik::platform::LogicalSize) override {}
  void set_min_size(const std::string&, dravik::platform::LogicalSize) override {}
  void set_position(const std::string&, dravik::platform::PhysicalPosition) override {}
  void set_resizable(const std::string&, bool) override {}
  void evaluate_script(const std::string&, std::string) override {}
  dravik::Result<dravik::platform::PhysicalPosition> inner_position(const std::string&) override {
    return dravik::make_error("none");
  }
  dravik::Result<dravik::platform::PhysicalSize> inner_size(const std::string&) override {
    return dravik::make_error("none");
  }
  dravik::Result<bool> is_minimized(const std::string&) override { return false; }
  dravik::Result<bool> is_visible(const std::string&) override { return false; }
  dravik::Result<std::vector<dravik::platform::MonitorInfo>> available_monitors() override {
    return std::vector<dravik::platform::MonitorInfo>{};
  }
  void add_window_event_handler(const std::string&, dravik::platform::WindowEventHandler) override {
  }
  void add_close_request_handler(const std::string&,
                                 dravik::platform::CloseRequestHandler) override {}
};

// The moment the next block arrives, once armed.
struct FirstBlock {
  std::mutex mutex;
  std::condition_variable arrived;
  bool armed = false;
  std::optional<Clock::time_point> at;

  void arm() {
    std::lock_guard lock(mutex);
    armed = true;
    at.reset();
  }
  void note() {
    std::lock_guard lock(mutex);
    if (!armed || at) return;
    at = Clock::now();
    arrived.notify_all();
  }
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return at.has_value(); });
    armed = false;
    return at;
  }
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  dravik::testing::TempHome home;
  dravik::testing::PulseServer& pulse = dravik::testing::PulseServer::shared();
  if (!pulse.running()) {
    std::fprintf(stderr, "no PulseAudio daemon: %s\n", pulse.error().c_str());
    return 1;
  }
  // An idle null sink's monitor delivers in bursts of up to 2 s; a running one at its pace, as
  // a real microphone does.
  int rate = 44100;
  {
    dravik::testing::CommandResult sinks = pulse.pactl({"list", "short", "sinks"});
    const std::size_t line = sinks.out.find("micsink");
    const std::size_t hz = sinks.out.find("Hz", line);
    if (line != std::string::npos && hz != std::string::npos) {
      rate = std::stoi(sinks.out.substr(sinks.out.rfind(' ', hz) + 1, hz));
    }
  }
  dravik::testing::KeepSinkRunning running("micsink", rate);
  const auto folder = home.root() / "recordings";
  std::filesystem::create_directories(folder);
  dravik::conversation::set_recordings_folder(folder);
  NoWindows shell;
  dravik::set_state_app_handle(shell);
  // The processor's and the state's threads end before the process does, on every way out,
  // in the order of the app's exit: none may outlive main.
  struct Workers {
    explicit Workers(NoWindows& app) { dravik::start_event_processor(app); }
    ~Workers() {
      dravik::stop_event_processor();
      dravik::stop_state_workers();
    }
  } workers(shell);

  FirstBlock ours;
  dravik::add_audio_listener([&](std::vector<std::int16_t>) -> dravik::Status {
    ours.note();
    return dravik::Ok{};
  });
  auto device = dravik::platform::default_input_device();
  if (!device) {
    std::fprintf(stderr, "no input device: %s\n", device.error().c_str());
    return 1;
  }

  std::vector<double> pipeline, bare;
  // Before each measurement the start and stop cues (about 0.3 s each) have played:
  // dictations are seconds apart, and a cue still playing slows whatever opens next. The
  // source delivers on its own clock; a pause of a varying length starts each measurement at
  // another point of its period, so that neither side always opens just after a block.
  std::minstd_rand jitter(7);
  auto settle = [&] {
    std::this_thread::sleep_for(kCuesPlayed + std::chrono::microseconds(jitter() % 20'000));
  };
  for (int run = -1; run < kRuns; ++run) {  // run -1 warms up (it creates the recording thread)
    settle();
    ours.arm();
    const Clock::time_point start = Clock::now();
    dravik::Status started =
        dravik::conversation::handle_conversation_event(dravik::events::ActionRecording{}, shell);
    std::optional<Clock::time_point> first = ours.wait();
    if (!started || !first) {
      std::fprintf(stderr, "run %d: no samples after Start\n", run);
      return 1;
    }
    auto report = dravik::conversation::stop_recording();
    if (!report || !(*report)->wait_files_closed(Clock::now() + std::chrono::seconds(5))) return 1;
    dravik::update_state([](dravik::AppStateContext& s) {
      s.conversation_context.state = dravik::ConversationState::Idle;
    });
    settle();

    FirstBlock baseline;
    baseline.arm();
    const Clock::time_point open = Clock::now();
    auto stream = dravik::platform::open_input_stream(
        *device, dravik::platform::default_input_config(*device),
        [&](const void*, std::size_t) { baseline.note(); }, [](const std::string&) {});
    if (!stream || !(*stream)->play()) return 1;
    std::optional<Clock::time_point> delivered = baseline.wait();
    stream->reset();
    if (!delivered) return 1;
    if (run < 0) continue;
    pipeline.push_back(ms(*first - start));
    bare.push_back(ms(*delivered - open));
  }

  const double p50 = percentile(pipeline, 0.50), p99 = percentile(pipeline, 0.99);
  const double b50 = percentile(bare, 0.50), b99 = percentile(bare, 0.99);
  std::printf("recording start to first microphone samples written (%d runs)\n", kRuns);
  std::printf(
      "  ours (Start through the listener): p50 %7.2f ms  p99 %7.2f ms  (goal p99 <= 50 ms)\n", p50,
      p99);
  std::printf("  bare record stream open to block:  p50 %7.2f ms  p99 %7.2f ms\n", b50, b99);
  std::printf("  ratio ours / bare:                 p50 %7.2fx    p99 %7.2fx  (goal p50 <= 1.3x)\n",
              p50 / b50, p99 / b99);
  return 0;
}
