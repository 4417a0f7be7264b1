/*
 * Runs a private PulseAudio daemon and wraps the command-line clients that tests drive it with.
 * The constructor checks for the programs, creates a temporary folder and writes the startup
 * script; launch() then starts the daemon and waits until pactl gets an answer. launch() also sets
 * the environment variables that lead this process and its children to that daemon, so pactl,
 * paplay and pacat are given no server argument. play_file and start_playing do not call shared()
 * themselves, so a test calls it first to reach this daemon.
 */
#include "support/pulse_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/tools.h"

namespace dravik::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

// Order matters: the remapped source names micsink.monitor as its master, so micsink is loaded
// first, and the two defaults name devices that must already exist.
constexpr const char* kScript = R"(load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speaker sink_properties=device.description=Speaker
load-module module-null-sink sink_name=micsink sink_properties=device.description=Microphone-sink
load-module module-remap-source master=micsink.monitor source_name=mic source_properties=device.description=Microphone
set-default-sink speaker
set-default-source mic
)";

// The sink's state as pactl names it ("RUNNING", "IDLE", "SUSPENDED"); empty when it is missing.
std::string sink_state(const std::string& sink) {
  // pactl's short list has one sink per line in tab-separated columns: index, name, driver, sample
  // format, state. Counted from 0, the name is column 1 and the state column 4. The sample format
  // holds spaces, as in "s16le 2ch 44100Hz", so only tabs may split the line.
  std::istringstream lines(PulseServer::shared().pactl({"list", "short", "sinks"}).out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    if (fields.size() >= 5 && fields[1] == sink) return fields[4];
  }
  return {};
}

}  // namespace

PulseServer& PulseServer::shared() {
  static PulseServer server;
  if (!server.running()) ADD_FAILURE() << server.error_;
  return server;
}

PulseServer::PulseServer() {
  if (!find_program("pulseaudio")) {
    error_ =
        "pulseaudio is missing: install the Debian package 'pulseaudio' (or run scripts/setup)";
    return;
  }
  if (!find_program("pactl")) {
    error_ =
        "pactl is missing: install the Debian package 'pulseaudio-utils' (or run scripts/setup)";
    return;
  }
  char pattern[] = "/tmp/dravik-pulse-XXXXXX";  // mkdtemp makes it 0700, as PulseAudio wants
  // The X's are replaced inside `pattern`, which must therefore be a writable array. On failure
  // dir_ stays empty and the destructor removes nothing.
  if (mkdtemp(pattern) == nullptr) {
    error_ = "Failed to create the PulseAudio runtime folder";
    return;
  }
  dir_ = pattern;
  std::ofstream(dir_ / "default.pa") << kScript;
  launch();
}

void PulseServer::launch() {
  error_.clear();
  // The daemon's runtime and state live in the folder; the test process keeps its own
  // XDG_RUNTIME_DIR.
  process_.emplace(
      std::vector<std::string>{
          "env", "XDG_RUNTIME_DIR=" + dir_.string(), "PULSE_RUNTIME_PATH=" + dir_.string(),
          "PULSE_STATE_PATH=" + dir_.string(), "pulseaudio", "-n", "-F",
          (dir_ / "default.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
          "--disallow-exit", "--log-target=stderr",
          // A loaded test machine must not make the daemon end itself: its CPU limiter quits
          // when it takes most of a CPU, and real-time threads are killed past their time limit.
          "--no-cpu-limit", "--realtime=no", "--high-priority=no"},
      dir_ / "pulseaudio.log");
  if (!process_->started()) {
    error_ = "Failed to start pulseaudio: " + process_->error();
    process_.reset();
    return;
  }
  const std::string server = "unix:" + (dir_ / "native").string();
  // Set before the polling below, since pactl finds the daemon through these. They change the
  // environment of the whole process and stay set after a failed start.
  setenv("PULSE_SERVER", server.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A daemon that has already exited ends the wait at once instead of after 10 seconds.
    if (process_->exit_code()) break;
    // The socket file alone proves little: one left by a killed daemon may still be there, so
    // pactl must also get an answer.
    if (std::filesystem::exists(dir_ / "native") && pactl({"info"}).exit_code == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Emptying process_ ends the daemon and makes running() false; the log stays in the folder and
  // can still be read.
  process_.reset();
  error_ = "pulseaudio did not start; its log:\n" + read_file(dir_ / "pulseaudio.log");
}

void PulseServer::kill() {
  if (!process_) return;
  ::kill(process_->pid(), SIGKILL);
  // process_ stays set after the kill, so pactl() can still report the exit status; restart()
  // replaces it.
  EXPECT_TRUE(process_->wait_for_exit(kStartTimeout).has_value()) << "pulseaudio outlived SIGKILL";
}

bool PulseServer::restart() {
  // The old process is ended before launch() starts another in the same folder with the same
  // socket path.
  process_.reset();
  launch();
  EXPECT_TRUE(running()) << error_;
  return running();
}

PulseServer::~PulseServer() {
  // The daemon goes first, as it keeps its socket, state and log in the folder.
  process_.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

CommandResult PulseServer::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult result = run_command(argv);
  // A daemon that has gone says why in its own log, which goes with the folder otherwise.
  if (result.exit_code != 0 && process_ && process_->exit_code()) {
    result.err += "\npulseaudio exited with " + std::to_string(*process_->exit_code()) +
                  "; its log:\n" + read_file(dir_ / "pulseaudio.log");
  }
  return result;
}

std::optional<int> PulseServer::load_module(const std::string& name, const std::string& arguments) {
  CommandResult result = pactl({"load-module", name, arguments});
  if (result.exit_code != 0) {
    ADD_FAILURE() << "pactl load-module " << name << " " << arguments << ": " << result.err;
    return std::nullopt;
  }
  // pactl prints the new module's index and a line break: "24\n" gives 24, as stoi stops at the
  // first character that is not a digit.
  return std::stoi(result.out);
}

void PulseServer::unload_module(int index) {
  CommandResult result = pactl({"unload-module", std::to_string(index)});
  EXPECT_EQ(result.exit_code, 0) << "pactl unload-module " << index << ": " << result.err;
}

void PulseServer::set_default_sink(const std::string& sink) {
  CommandResult result = pactl({"set-default-sink", sink});
  EXPECT_EQ(result.exit_code, 0) << "pactl set-default-sink " << sink << ": " << result.err;
}

void PulseServer::set_default_source(const std::string& source) {
  CommandResult result = pactl({"set-default-source", source});
  EXPECT_EQ(result.exit_code, 0) << "pactl set-default-source " << source << ": " << result.err;
}

NullSink::NullSink(const std::string& name, int rate, int channels, const std::string& format) {
  index_ = PulseServer::shared().load_module(
      "module-null-sink", "sink_name=" + name + " rate=" + std::to_string(rate) +
                              " channels=" + std::to_string(channels) + " format=" + format +
                              " sink_properties=device.description=" + name);
}

NullSink::~NullSink() {
  if (index_) PulseServer::shared().unload_module(*index_);
}

bool play_file(const std::string& sink, const std::filesystem::path& file) {
  if (!require_tool("paplay", "pulseaudio-utils")) return false;
  CommandResult result =
      run_command({"paplay", "--device=" + sink, file.string()}, std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 0) << "paplay " << file << ": " << result.err;
  return result.exit_code == 0;
}

BackgroundProcess start_playing(const std::string& sink, const std::filesystem::path& file) {
  require_tool("paplay", "pulseaudio-utils");
  return BackgroundProcess({"paplay", "--device=" + sink, file.string()});
}

// `exec` puts pacat in the shell's place, so process_ is pacat itself and its exit is seen
// directly. /dev/zero never ends, and four zero bytes are the float sample 0.0, so silence plays
// until the object goes. The constructor then polls until the sink reports RUNNING, and fails the
// test if pacat exits or 10 seconds pass first.
KeepSinkRunning::KeepSinkRunning(const std::string& sink, int rate)
    : process_({"sh", "-c",
                "exec pacat --playback --device=" + sink +
                    " --format=float32le --channels=1 --rate=" + std::to_string(rate) +
                    " --latency-msec=20 < /dev/zero"}) {
  require_tool("pacat", "pulseaudio-utils");
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (sink_state(sink) != "RUNNING") {
    if (process_.exit_code() || std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "pacat did not start playing into " << sink;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace dravik::testing
