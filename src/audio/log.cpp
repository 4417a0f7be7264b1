/*
 * Finds the logger in spdlog's registry by name; on a miss it builds one from the default logger's
 * sinks and level as they are at that moment.
 */
#include "audio/log.h"

#include "log/logger.h"

namespace dravik::audio {

std::shared_ptr<spdlog::logger> log() {
  constexpr const char* kTarget = "dravik_audio_recording";
  if (auto existing = spdlog::get(kTarget)) return existing;
  const auto& sinks = spdlog::default_logger()->sinks();
  auto logger = std::make_shared<spdlog::logger>(kTarget, sinks.begin(), sinks.end());
  logger->set_level(spdlog::default_logger()->level());
  // Another thread may have registered it meanwhile; registering twice throws.
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // The first registration wins, so both threads share one logger.
    if (auto existing = spdlog::get(kTarget)) return existing;
  }
  return logger;
}

}  // namespace dravik::audio
