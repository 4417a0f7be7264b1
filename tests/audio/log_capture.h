#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>

#include "log/modules.h"

namespace dravik::testing {

// Collects what the recorder library logs while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    sink_->set_pattern("%l %v");
    logger_ = &audio_log();
    logger_->sinks().push_back(sink_);
    saved_level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(saved_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether a record at `level` ("error", "warning", "info", ...) contains the text.
  bool contains(const std::string& level, const std::string& text) const {
    return count(level, text) > 0;
  }
  // How many records at `level` contain the text.
  std::size_t count(const std::string& level, const std::string& text) const {
    std::size_t found = 0;
    for (const auto& line : sink_->last_formatted()) {
      if (line.rfind(level + " ", 0) == 0 && line.find(text) != std::string::npos) ++found;
    }
    return found;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::logger* logger_;
  spdlog::level::level_enum saved_level_;
};

}  // namespace dravik::testing
