// The PulseAudio fixture itself: its daemon answers and carries the sinks and sources tests use.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/pulse/audio_device.h"
#include "support/pulse_server.h"
#include "support/tools.h"

namespace dravik::testing {
namespace {

TEST(PulseServerFixture, ServesTheTestSinksAndSources) {
  PulseServer& pulse = PulseServer::shared();
  ASSERT_TRUE(pulse.running());
  EXPECT_EQ(dravik::testing::file_mode(pulse.runtime_dir()), 0700u) << "a private runtime folder";
  EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")),
            "unix:" + (pulse.runtime_dir() / "native").string());

  CommandResult sources = pulse.pactl({"list", "short", "sources"});
  ASSERT_EQ(sources.exit_code, 0) << sources.err;
  for (const char* source : {"speaker.monitor", "micsink.monitor", "\tmic\t"}) {
    EXPECT_NE(sources.out.find(source), std::string::npos) << source << " in\n" << sources.out;
  }
  CommandResult info_text = pulse.pactl({"info"});
  EXPECT_NE(info_text.out.find("Default Sink: speaker"), std::string::npos) << info_text.out;
  EXPECT_NE(info_text.out.find("Default Source: mic"), std::string::npos) << info_text.out;

  // The application's device layer sees the same daemon.
  auto input = platform::default_input_device();
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->id, "mic");
  EXPECT_EQ(input->name, "Microphone");
  auto output = platform::default_output_device();
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->id, "speaker");
  EXPECT_EQ(output->monitor_id, "speaker.monitor");
}

// A sound server address whose socket takes connections and never says a word.
class SilentServer {
 public:
  SilentServer() {
    char pattern[] = "/tmp/dravik-silent-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    path_ = folder_ / "native";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    if (const char* old = std::getenv("PULSE_SERVER")) old_server_ = old;
    ::setenv("PULSE_SERVER", ("unix:" + path_.string()).c_str(), 1);
  }
  ~SilentServer() {
    if (old_server_) {
      ::setenv("PULSE_SERVER", old_server_->c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
    ::close(fd_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::optional<std::string> old_server_;
};

// Each entry point of the device layer connects first: a server that never
// answers ends the call with a clear error instead of holding it.
TEST(PulseServerFixture, AServerThatNeverAnswersIsAClearError) {
  PulseServer::shared();  // the fixture's address is the one put back afterwards
  SilentServer silent;
  platform::disconnect_sound_server();  // the app's connection would outlive the address
  const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
      {"input list",
       [] {
         auto r = platform::list_input_devices();
         return r ? "" : r.error();
       }},
      {"default output",
       [] {
         auto r = platform::default_output_device();
         return r ? "" : r.error();
       }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(),
              "Failed to connect to the sound server: the sound server did not answer within 5 s")
        << name;
  }
}

// The app keeps one connection for its run: when the server dies it fails clearly, and once
// the server is back the next call finds it, with the devices it offers.
TEST(PulseServerFixture, TheConnectionComesBackWithTheServer) {
  PulseServer& pulse = PulseServer::shared();
  ASSERT_TRUE(platform::connect_sound_server());
  pulse.kill();
  struct Back {
    ~Back() {
      if (PulseServer::shared().pactl({"info"}).exit_code != 0) PulseServer::shared().restart();
    }
  } back;
  // The connection learns of the death from its socket, a moment after the kill.
  Status gone = Ok{};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((gone = platform::connect_sound_server()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind("Failed to connect to the sound server: ", 0), 0u) << gone.error();
  auto listed = platform::list_input_devices();
  EXPECT_FALSE(listed);

  ASSERT_TRUE(pulse.restart());
  auto input = platform::default_input_device();
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->id, "mic");
  auto stream = platform::open_input_stream(
      *input, platform::default_input_config(*input), [](const void*, std::size_t) {},
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_TRUE((*stream)->play());
}

}  // namespace
}  // namespace dravik::testing
