#include "llm/sse.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/utf8.h"

namespace dravik::llm {
namespace {

// Most event data is ASCII: skip it eight bytes at a time before the full check.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i == text.size() || is_valid_utf8(text.substr(i));
}

}  // namespace

void SseReader::feed(std::string_view bytes, std::deque<SseItem>& out) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin;
  if (after_cr_ && p != end) {
    after_cr_ = false;
    if (*p == '\n') ++p;  // the LF of a CRLF split between two pieces
  }
  // The next LF is remembered across lines, so a stream of CR-only line ends
  // does not rescan the rest of the piece for every line.
  const char* next_lf = nullptr;
  while (p != end) {
    if (!next_lf || next_lf < p) {
      next_lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (!next_lf) next_lf = end;
    }
    const char* line_end = static_cast<const char*>(std::memchr(p, '\r', next_lf - p));
    if (!line_end) line_end = next_lf;
    if (line_end == end) {
      line_.append(p, end);
      return;
    }
    if (line_.empty()) {
      take_line(std::string_view(p, line_end - p), out);
    } else {
      line_.append(p, line_end);
      take_line(line_, out);
      line_.clear();
    }
    p = line_end + 1;
    if (*line_end == '\r') {
      if (p == end) {
        after_cr_ = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
  }
}

void SseReader::take_line(std::string_view line, std::deque<SseItem>& out) {
  if (at_stream_start_) {
    at_stream_start_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (line.empty()) {
    if (bad_utf8_) {
      out.push_back(Error{"event stream data is not valid UTF-8"});
    } else if (has_data_ || (keep_events_without_data_ && has_field_)) {
      if (!data_.empty()) data_.pop_back();
      out.push_back(SseEvent{std::move(data_), std::move(event_), std::move(id_), retry_});
    }
    data_.clear();
    event_.clear();
    id_.reset();
    retry_.reset();
    bad_utf8_ = false;
    has_field_ = false;
    has_data_ = false;
    return;
  }
  if (line.front() == ':') return;  // a comment
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "event") {
    has_field_ = true;
    event_.assign(value);
    return;
  }
  if (field == "id") {
    // An id holding NUL is ignored, as the HTML standard says.
    if (value.find('\0') == std::string_view::npos) {
      has_field_ = true;
      id_.emplace(value);
    }
    return;
  }
  if (field == "retry") {
    bool digits = !value.empty();
    std::uint64_t ms = 0;
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    for (char c : value) {
      if (c < '0' || c > '9') {
        digits = false;
        continue;
      }
      // A longer number than fits stays the largest one, never wraps to a small one.
      const auto digit = static_cast<std::uint64_t>(c - '0');
      ms = ms > (kMost - digit) / 10 ? kMost : ms * 10 + digit;
    }
    if (digits) {
      has_field_ = true;
      retry_ = ms;
    }
    return;
  }
  if (field != "data") return;
  if (!is_utf8(value)) {
    bad_utf8_ = true;
    return;
  }
  has_field_ = true;
  has_data_ = true;
  data_.append(value);
  data_.push_back('\n');
}

}  // namespace dravik::llm
