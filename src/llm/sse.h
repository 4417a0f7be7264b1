#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "json/result.h"

namespace dravik::llm {

// One server-sent event; only its data text matters to this application (the
// event name, id and retry fields are read past).
struct SseEvent {
  std::string data;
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
  void feed(std::string_view bytes, std::deque<SseItem>& out);

 private:
  void take_line(std::string_view line, std::deque<SseItem>& out);

  std::string line_;  // an unfinished line
  std::string data_;  // data lines of the event being read, each followed by "\n"
  bool after_cr_ = false;
  bool at_stream_start_ = true;
  bool bad_utf8_ = false;
};

}  // namespace dravik::llm
