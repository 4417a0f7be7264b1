/*
 * Keeps one named logger per module, all writing to a shared list of sinks, and holds the two ways
 * to end the process with a message. Module loggers are made on first request and changed together
 * when the sinks and level are set. Both exits log and flush first, then write to stderr.
 */
#include "log/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace dravik {
namespace {

struct Registry {
  std::mutex mutex;  // taken last: nothing else is locked while it is held
  std::vector<spdlog::sink_ptr> sinks;
  spdlog::level::level_enum level = spdlog::level::info;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
};

std::atomic<void (*)(std::string_view)> fatal_hook{nullptr};

// Never destroyed: a thread still at work while the process exits (a save, a worker handing in
// its result) may log after the static destructors have run.
Registry& registry() {
  static Registry& r = *new Registry;
  return r;
}

}  // namespace

// The reference stays valid for the rest of the process: the registry owns each logger, drops none
// and is never destroyed.
spdlog::logger& module_logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& logger : r.loggers) {
    if (logger->name() == target) return *logger;
  }
  std::vector<spdlog::sink_ptr> sinks = r.sinks;
  if (sinks.empty()) sinks = spdlog::default_logger()->sinks();
  auto logger = std::make_shared<spdlog::logger>(std::string(target), sinks.begin(), sinks.end());
  logger->set_level(r.level);
  r.loggers.push_back(logger);
  return *logger;
}

void set_log_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks = std::move(sinks);
  r.level = level;
  for (const auto& logger : r.loggers) {
    logger->sinks() = r.sinks;
    logger->set_level(level);
  }
}

void fatal_error(spdlog::logger& logger, std::string_view message) {
  // The hook runs before the logging, and abort() comes last; the log is flushed by hand because
  // abort() runs no destructors.
  if (auto hook = fatal_hook.load()) hook(message);
  logger.critical("{}", message);
  logger.flush();
  say_to_stderr(message);
  std::abort();
}

void exit_with_error(spdlog::logger& logger, std::string_view message, int exit_code,
                     const std::function<void()>& then_show) {
  logger.error("{}", message);
  logger.flush();
  say_to_stderr(message);
  // _Exit runs no destructors or exit handlers and need not flush stdio buffers, so pending output
  // must be flushed here.
  std::fflush(stdout);
  if (then_show) then_show();
  std::_Exit(exit_code);
}

void set_fatal_error_hook(void (*hook)(std::string_view message)) { fatal_hook.store(hook); }

namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void say(std::string_view line) { write_line(stdout, line); }

void say_to_stderr(std::string_view line) { write_line(stderr, line); }

}  // namespace dravik
