#pragma once

// The real `dravik` executable as the whole-app benches run it: a private home whose every
// network address is a closed port on 127.0.0.1, the DRAVIK_TRACE stamps read back, and a start
// that waits for the last setup stamp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace dravik::bench {

// One trace stamp: monotonic nanoseconds and the probe's name.
using Stamp = std::pair<std::int64_t, std::string>;

std::string read_file(const std::filesystem::path& path);
// The trace's stamps in order.
std::vector<Stamp> read_trace(const std::filesystem::path& file);

// Sets the environment the app starts in, for a home under `root` (the tray's icon copied into
// its resources); returns the trace file.
std::filesystem::path prepare_app_environment(const std::filesystem::path& root);

// Writes the stored state of a user past onboarding (the test PulseAudio's first microphone,
// `model_id` for transcription, a signed-in account): no window opens at start. False when
// there is no microphone or the state cannot be written.
bool write_past_onboarding_state(const std::filesystem::path& data_dir,
                                 const std::string& model_id);

// Starts the app (`executable`, ours unless given) with its output in `output` and waits until the
// trace ends in "setup.finished"; returns the stamps, or none (having said why on standard error)
// when the app ended or the stamp did not come within `timeout`. The process stays running in
// `app`.
std::optional<std::vector<Stamp>> start_app(const std::filesystem::path& trace,
                                            const std::filesystem::path& output,
                                            std::optional<testing::BackgroundProcess>& app,
                                            std::chrono::seconds timeout,
                                            const std::string& executable = DRAVIK_EXECUTABLE);

}  // namespace dravik::bench
