#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "log/log.h"

namespace dravik::testing {

// Keeps what every module logs while it lives, one "<level> <message>" line per record
// ("error Failed to ...", "warning ...").
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%l %v");
    set_log_sinks({sink_}, spdlog::level::debug);
  }
  ~LogCapture() { set_log_sinks({}, spdlog::level::info); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    sink_->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace dravik::testing
