// The PulseAudio fixture itself: its daemon answers and carries the sinks and sources tests use.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/audio_device.h"
#include "support/pulse_server.h"

namespace dravik::testing {
namespace {

TEST(PulseServerFixture, ServesTheTestSinksAndSources) {
  PulseServer& pulse = PulseServer::shared();
  ASSERT_TRUE(pulse.running());
  struct stat info {};
  ASSERT_EQ(stat(pulse.runtime_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "a private runtime folder";
  EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")), "unix:" + (pulse.runtime_dir() / "native").string());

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

}  // namespace
}  // namespace dravik::testing
