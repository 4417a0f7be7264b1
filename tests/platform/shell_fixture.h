#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/shell_gtk.h"
#include "platform/ipc/ipc_call.h"

namespace dravik::testing {

// The real shell on the shared Xvfb display, one per test process, with test pages
// and test commands:
//   report {value}   stores `value` under the calling window's label
//   echo             answers its arguments
//   fail {reason}    rejects with `reason`
//   read_event       answers the argument "event" or the shell's refusal text
//   whoami           answers the calling window's label
//   answer_twice     resolves "first", then rejects "second"
//   open_channel     keeps the channel passed as "channel" for the test
//   hold             keeps the call unanswered for the test
// Pages: "bridge.html" (reports "ready", then its query if it has one; `call(cmd,
// args)` reports {cmd, ok} or {cmd, err}), "frames.html" (frames that try to post calls
// themselves, the same-origin ones also through the top page's bridge: one loaded from the
// app's origin, one from a srcdoc, one sandboxed),
// "plain.html" (a coloured page without script), "assets/data[1].json".
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  static platform::GtkShell& shell();

  // Runs the main loop on this (the main) thread until `done` or the time-out.
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  static void pump_for(std::chrono::milliseconds duration);
  // The longest single turn of the main loop in pump_until since the last reset: how long
  // the interface stood still.
  static std::chrono::microseconds longest_turn();
  static void reset_longest_turn();

  // Builds a window (closed again after the test) and, for pages with script, waits
  // until the page reported "ready".
  void open_window(platform::WindowOptions options);

  static std::vector<nlohmann::json> reports(const std::string& label);
  // Waits until `label` has at least `count` reports; the last one, or null.
  static nlohmann::json wait_for_report(const std::string& label, std::size_t count);
  static std::optional<platform::IpcChannel> channel(const std::string& label);
  static std::optional<platform::IpcResolver> held_call(const std::string& label);

 private:
  std::vector<std::string> opened_;
};

platform::WindowOptions page_window(const std::string& label, const std::string& page);

}  // namespace dravik::testing
