#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"

namespace dravik::testing {

// Keeps each record as one line in spdlog's `pattern`: "%l %v" gives "<level> <message>"
// ("error Failed to ..."), "%n: %v" gives "<target>: <message>".
class LogLines final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogLines(const std::string& pattern) {
    set_formatter_(std::make_unique<spdlog::pattern_formatter>(
        pattern, spdlog::pattern_time_type::local, std::string()));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    lines_.emplace_back(line.data(), line.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Keeps what the modules log while it lives: every module's records from `level` on, or
// every record of one logger (its other sinks still get them).
class LogCapture {
 public:
  explicit LogCapture(const std::string& pattern = "%l %v",
                      spdlog::level::level_enum level = spdlog::level::debug)
      : sink_(std::make_shared<LogLines>(pattern)) {
    set_log_sinks({sink_}, level);
  }
  // `level`, when given, is the logger's while the capture lives.
  explicit LogCapture(spdlog::logger& logger,
                      std::optional<spdlog::level::level_enum> level = std::nullopt,
                      const std::string& pattern = "%l %v")
      : sink_(std::make_shared<LogLines>(pattern)), logger_(&logger), saved_level_(logger.level()) {
    logger.sinks().push_back(sink_);
    if (level) logger.set_level(*level);
  }
  ~LogCapture() {
    if (logger_ == nullptr) {
      set_log_sinks({}, spdlog::level::info);
      return;
    }
    std::erase(logger_->sinks(), sink_);
    logger_->set_level(saved_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->lines(); }
  // The lines, each ended by a newline.
  std::string text() const {
    std::string out;
    for (const std::string& line : lines()) out += line + "\n";
    return out;
  }
  void clear() { sink_->clear(); }
  // Whether a record at `level` ("error", "warning", "info", ...) contains the text; for the
  // pattern "%l %v".
  bool contains(const std::string& level, const std::string& text) const {
    return count(level, text) > 0;
  }
  // How many records at `level` contain the text.
  std::size_t count(const std::string& level, const std::string& text) const {
    return static_cast<std::size_t>(std::ranges::count_if(lines(), [&](const std::string& line) {
      return line.rfind(level + " ", 0) == 0 && line.find(text) != std::string::npos;
    }));
  }

 private:
  std::shared_ptr<LogLines> sink_;
  spdlog::logger* logger_ = nullptr;
  spdlog::level::level_enum saved_level_ = spdlog::level::info;
};

}  // namespace dravik::testing
