#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dravik::llm {

// One server-sent event. The chat client reads only its data; the MCP
// transport also needs the event name and the id and retry fields.
struct SseEvent {
  std::string data;
  std::string event;              // the "event" field; empty when none was sent
  std::optional<std::string> id;  // the "id" field of this event, when it had one
  // The "retry" field (milliseconds), when valid; a number too large for the
  // type is its largest value.
  std::optional<std::uint64_t> retry;
};

// An event, or the error of an event that had to be dropped.
using SseItem = Result<SseEvent>;

// Reads a server-sent-event stream as bytes arrive, however the peer splits
// them: lines end at CR, LF or CRLF (also when CR and LF come in different
// pieces), an event ends at an empty line, its "data" lines are joined with
// line feeds. A data line is checked as UTF-8 only once it is whole, so a
// character split between two pieces reads fine; an event with a data line
// that is not UTF-8 is given as an error. An event left unfinished when the
// stream ends is never given, as the HTML standard says.
class SseReader {
 public:
  // With `keep_events_without_data`, an event that had any field but no data
  // line is given too (with empty data); the HTML standard drops it, which
  // the chat client wants, while an MCP "endpoint" event may come without data.
  explicit SseReader(bool keep_events_without_data = false)
      : keep_events_without_data_(keep_events_without_data) {}
  void feed(std::string_view bytes, std::deque<SseItem>& out);

 private:
  void take_line(std::string_view line, std::deque<SseItem>& out);

  std::string line_;  // an unfinished line
  std::string data_;  // data lines of the event being read, each followed by "\n"
  bool after_cr_ = false;
  bool at_stream_start_ = true;
  bool bad_utf8_ = false;
  bool keep_events_without_data_ = false;
  bool has_field_ = false;  // the event being read has had a field
  bool has_data_ = false;
  std::string event_;
  std::optional<std::string> id_;
  std::optional<std::uint64_t> retry_;
};

}  // namespace dravik::llm
