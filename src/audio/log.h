#pragma once

#include "log/logger.h"

#include <memory>

namespace dravik::audio {

// The recorder library's logger, target "dravik_audio_recording". It is the registered
// logger of that name when the application made one, else one writing to the default
// logger's sinks.
std::shared_ptr<spdlog::logger> log();

}  // namespace dravik::audio
