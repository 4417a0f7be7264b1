/*
 * Runs a server as a child process and exchanges messages with it, one per line.
 * spawn_stdio_transport starts the child and hands it to a StdioTransport, which owns it and kills
 * and reaps it on close() and on destruction. send() writes under a lock, while receive() gathers
 * output in a buffer, cuts it into lines and, once the output ends, reports how the process
 * exited. split_command and masked_command work on the command text alone and share no state with
 * the transport.
 */
#include "mcp/stdio_transport.h"

#include <fmt/format.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "platform/child_process.h"

namespace dravik::mcp {
namespace {

// A server whose output closed is given this long to exit, so that the user learns how it ended.
constexpr std::chrono::seconds kExitWait{1};

std::string exit_text(const platform::ChildExit& exit) {
  switch (exit.kind) {
    case platform::ChildExit::Kind::Code:
      return fmt::format("the server exited with code {}", exit.number);
    case platform::ChildExit::Kind::Signal: {
      // sigdescr_np gives null for a number it does not know, hence the fallback.
      const char* name = ::sigdescr_np(exit.number);
      return fmt::format("the server was ended by signal {} ({})", exit.number,
                         name ? name : "unknown");
    }
  }
  return {};
}

class StdioTransport final : public Transport {
 public:
  explicit StdioTransport(std::unique_ptr<platform::ChildProcess> child)
      : child_(std::move(child)) {}
  ~StdioTransport() override { close(); }

  Status send(const std::string& message, std::chrono::milliseconds timeout) override {
    // Held for the whole write, so that lines of two threads do not mix. The message itself must
    // hold no line end, or the server would read it as two.
    std::lock_guard lock(write_mutex_);
    std::string line = message;
    line.push_back('\n');
    return child_->write_all(line, timeout);
  }

  Received receive() override {
    if (ended_) return {Received::Kind::End, end_reason_};
    while (true) {
      std::size_t newline = buffer_.find('\n', scanned_);
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        // What is left may already hold the next line, so the search starts at 0 again; a buffer
        // of "{}\r\n[]\n" gives "{}" now and "[]" on the next call.
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        return {Received::Kind::Message, std::move(line)};
      }
      scanned_ = buffer_.size();
      if (buffer_.size() > kMaxMessageBytes) {
        return end("the server sent a message longer than 16 MiB");
      }
      switch (child_->read_some(buffer_, std::chrono::hours(24))) {
        case platform::ReadOutcome::Data:
        // A server may stay silent for as long as it likes; a wait that runs out is just started
        // again.
        case platform::ReadOutcome::TimedOut:
          break;
        case platform::ReadOutcome::Closed: {
          std::optional<platform::ChildExit> exit = child_->reap_exited(kExitWait);
          return end(exit ? exit_text(*exit) : "the server closed its output");
        }
        case platform::ReadOutcome::Woken:
          return end("the connection was closed");
      }
    }
  }

  void close() override { child_->kill_and_reap(); }

 private:
  Received end(std::string reason) {
    ended_ = true;
    end_reason_ = std::move(reason);
    buffer_.clear();
    buffer_.shrink_to_fit();
    return {Received::Kind::End, end_reason_};
  }

  std::unique_ptr<platform::ChildProcess> child_;
  std::mutex write_mutex_;
  // Touched by the receiving thread only.
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line end
  bool ended_ = false;
  std::string end_reason_;
};

}  // namespace

Result<LocalCommand> split_command(const std::string& command) {
  if (command.empty()) return make_error("Empty command");
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t space = command.find(' ', start);
    // Without a further space the count is npos - start, which substr cuts to the end of the text.
    // "a b" gives "a" with start at 2 next, then "b".
    parts.push_back(command.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  LocalCommand out;
  out.program = parts.front();
  out.arguments.assign(parts.begin() + 1, parts.end());
  return out;
}

std::string masked_command(const std::string& command) {
  std::size_t space = command.find(' ');
  if (space == std::string::npos) return command;
  return command.substr(0, space) + " <arguments hidden>";
}

Result<std::unique_ptr<Transport>> spawn_stdio_transport(
    const LocalCommand& command, const std::map<std::string, std::string>& environment) {
  platform::ChildProcessSpec spec{command.program, command.arguments, environment};
  auto child = platform::ChildProcess::spawn(spec);
  if (!child) return make_error(child.error());
  return std::unique_ptr<Transport>(std::make_unique<StdioTransport>(std::move(*child)));
}

}  // namespace dravik::mcp
