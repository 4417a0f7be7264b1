// The real program with the fixture pages built in, under Xvfb: each of the
// three windows loads its page from the embedded table, the page holds the
// state (FullState, then patches) and shows it, and the shell keeps the page
// to its grants and its content-security policy. The pages report through
// their console, which the program copies to its output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/app_run_fixture.h"

namespace dravik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char* const kPages[] = {"onboarding", "settings", "recorder"};

// Every line of `text` that carries `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

bool wait_for_output(const fs::path& file, const std::vector<std::string>& needles,
                     std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(file);
    bool all = true;
    for (const std::string& needle : needles) all = all && text.find(needle) != std::string::npos;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// For a person to look at: DRAVIK_PAGES_SCREENSHOT=shot.png saves the screen.
void save_screenshot(const char* path) {
  gdk_set_allowed_backends("x11");
  GdkDisplay* display = gdk_display_open(std::getenv("DISPLAY"));
  ASSERT_NE(display, nullptr);
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, path, "png", nullptr, nullptr));
  g_object_unref(shot);
  gdk_display_close(display);
}

TEST_F(AppRunTest, EachWindowServesItsPageWithTheLiveStateWithinItsGrants) {
  fs::create_directories(cache_dir() / "audio");
  std::ofstream(cache_dir() / "audio/probe.wav", std::ios::binary) << std::string(1234, 'w');
  // The test's own browser, the user's default for web addresses: xdg-open
  // finds it through the home's mimeapps.list and its desktop file.
  fs::path browser = root() / "browser";
  std::ofstream(browser) << "#!/bin/sh\necho \"$@\" >> " << (root() / "opened.txt").string()
                         << "\n";
  fs::permissions(browser, fs::perms::owner_all);
  fs::create_directories(root() / "home/.local/share/applications");
  fs::create_directories(root() / "home/.config");
  std::ofstream(root() / "home/.local/share/applications/dravik-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(root() / "home/.config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=dravik-test-browser.desktop\n"
      << "x-scheme-handler/http=dravik-test-browser.desktop\n";
  set_env("XDG_CURRENT_DESKTOP", "");

  BackgroundProcess app = start_app();
  ASSERT_TRUE(app.started()) << app.error();
  const fs::path out = root() / "app.out";

  std::vector<std::string> expected;
  for (const std::string page : kPages) {
    const std::string p = "fixture " + page + ": ";
    for (const std::string& line : {
             p + "FullState language=",
             p + "Patch language=",
             p + "version ran \"0.2.9\"",
             p + "updater check refused Command plugin:updater|check not allowed by ACL",
             p + "window close refused Command plugin:window|close not allowed by ACL",
             p + "app name refused Command plugin:app|name is not implemented",
             p + "drag ran null",
             p + "maximize ran null",
             p + "read recording ran 1234 bytes",
             p + "read store refused path not allowed: " + (data_dir() / "app_state.json").string(),
             p + "open file url refused Not allowed to open url file:///etc/passwd",
             p + "open page ran null",
             p + "open local path refused Not allowed to open path /etc/passwd",
             // The policy, not the network, stops the request and the inline script.
             p + "policy refused connect-src http://127.0.0.1:9/other-origin",
             p + "fetch to another origin failed",
             p + "policy refused script-src-elem inline",
             p + "inline script blocked",
             p + "own locale 200",
             p + "missing locale 404",
         }) {
      expected.push_back(line);
    }
  }
  bool all = wait_for_output(out, expected, std::chrono::seconds(60));
  std::string text = read_file(out);
  for (const std::string& line : expected) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  ASSERT_TRUE(all) << "output:\n" << text;

  // Each page applied the patches to what it held: all three come to the same language.
  auto last_languages = [&] {
    std::set<std::string> languages;
    std::string now = read_file(out);
    for (const std::string page : kPages) {
      std::string last;
      for (const std::string& line : lines_with(now, "fixture " + page + ": ")) {
        if (auto at = line.find("language="); at != std::string::npos) last = line.substr(at);
      }
      languages.insert(last);
    }
    return languages;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (last_languages().size() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(last_languages().size(), 1u) << "the pages hold different states";
  // The one missing file is the locale the pages asked for on purpose.
  std::string log = read_file(log_file());
  for (const std::string& line : lines_with(log, "asset not found")) {
    EXPECT_THAT(line, HasSubstr("asset not found: locales/de/recorder.json"));
  }
  EXPECT_TRUE(
      wait_for_output(root() / "opened.txt",
                      {"https://dravik.example/onboarding", "https://dravik.example/settings",
                       "https://dravik.example/recorder"},
                      std::chrono::seconds(20)))
      << read_file(root() / "opened.txt");

  if (const char* path = std::getenv("DRAVIK_PAGES_SCREENSHOT")) save_screenshot(path);
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
}

}  // namespace
}  // namespace dravik::testing
