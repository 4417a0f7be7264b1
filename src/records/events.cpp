// Writing events and their debug texts.

#include "records/events_json.h"

#include "base/utf8.h"

namespace dravik {
namespace {

using json::Codec;

// Writing: the payload's form, by variant shape.
template <class E>
void write_payload_text(std::string& out, const E& e) {
  // The member names set by the DRAVIK_EVENT macros decide the form: `first` means a pair, `value`
  // a single payload. `decltype(e.first)` is the member's declared type without the const of `e`,
  // so the codec is chosen by the plain type.
  if constexpr (requires { e.first; }) {
    out += '[';
    Codec<decltype(e.first)>::write_text(out, e.first);
    out += ',';
    Codec<decltype(e.second)>::write_text(out, e.second);
    out += ']';
  } else if constexpr (requires { e.value; }) {
    Codec<decltype(e.value)>::write_text(out, e.value);
  } else {
    // Reached by a variant that has no members but is still marked as having a payload, which is
    // the fourth shape of DRAVIK_EVENTS.
    out += "[]";
  }
}

template <class E>
nlohmann::json payload_value(const E& e) {
  if constexpr (requires { e.first; }) {
    // `array` is spelled out because a bare braced list can turn into an object: the pairs ["a",1]
    // and ["b",2] would become {"a":1,"b":2}.
    return nlohmann::json::array({Codec<decltype(e.first)>::to_value(e.first),
                                  Codec<decltype(e.second)>::to_value(e.second)});
  } else if constexpr (requires { e.value; }) {
    return Codec<decltype(e.value)>::to_value(e.value);
  } else {
    return nlohmann::json::array();
  }
}

// Which variants write a payload: all but the unit ones.
#define DRAVIK_HAS_UNIT(Name) false,
#define DRAVIK_HAS_PAYLOAD(Name, ...) true,
// Indexed by `event.index()`, so it has to expand the same list in the same order as EventVariant.
// The fourth shape counts as true although its struct is empty, and so writes "payload":[] where a
// unit variant writes no key.
const std::array<bool, kEventVariantCount> kHasPayload = {
    DRAVIK_EVENTS(DRAVIK_HAS_UNIT, DRAVIK_HAS_PAYLOAD, DRAVIK_HAS_PAYLOAD, DRAVIK_HAS_PAYLOAD)};
#undef DRAVIK_HAS_UNIT
#undef DRAVIK_HAS_PAYLOAD

constexpr std::size_t kDebugTextLimit = 1024;
constexpr std::size_t kDebugBytesLimit = 64;

// Cuts only a payload half that is itself a string or a byte vector; every other type goes whole
// to its codec. A size equal to the limit is not cut: 64 bytes print in full, while 100 bytes
// print the first 64 and then "... (100 bytes)]".
template <class T>
void debug_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.size() > kDebugTextLimit) {
      // Cut at a character boundary so the line stays valid UTF-8.
      json::append_debug_string(out, whole_prefix(value, kDebugTextLimit));
      out += "... (" + std::to_string(value.size()) + " bytes)";
      return;
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    if (value.size() > kDebugBytesLimit) {
      out += '[';
      for (std::size_t i = 0; i < kDebugBytesLimit; ++i) {
        out += std::to_string(value[i]);
        out += ", ";
      }
      out += "... (" + std::to_string(value.size()) + " bytes)]";
      return;
    }
  }
  Codec<T>::debug(out, value);
}

}  // namespace

const std::array<std::string_view, kEventVariantCount>& event_names() {
#define DRAVIK_NAME(Name, ...) #Name,
  static const std::array<std::string_view, kEventVariantCount> names = {
      DRAVIK_EVENTS(DRAVIK_NAME, DRAVIK_NAME, DRAVIK_NAME, DRAVIK_NAME)};
#undef DRAVIK_NAME
  return names;
}

std::string_view event_name(const Event& event) { return event_names()[event.index()]; }

Status event_to_json(std::string& out, const Event& event) { return json::append_text(out, event); }

Result<nlohmann::json> event_to_json(const Event& event) { return json::to_value(event); }

// Unit variants and the empty fourth shape both give the bare name here, unlike in the JSON form.
void debug_fmt_event(std::string& out, const Event& event) {
  std::visit(
      [&](const auto& e) {
        out += event_name(event);
        if constexpr (requires { e.first; }) {
          out += '(';
          debug_value(out, e.first);
          out += ", ";
          debug_value(out, e.second);
          out += ')';
        } else if constexpr (requires { e.value; }) {
          out += '(';
          debug_value(out, e.value);
          out += ')';
        }
      },
      event);
}

std::string event_debug_text(const Event& event) {
  std::string out;
  debug_fmt_event(out, event);
  return out;
}

}  // namespace dravik

namespace dravik::json {

void Codec<Event>::write_text(std::string& out, const Event& v) {
  out += "{\"name\":";
  append_string(out, event_name(v));
  // The test comes before the visit because `write_payload_text` would write "[]" for a unit
  // variant too.
  if (kHasPayload[v.index()]) {
    out += ",\"payload\":";
    std::visit([&](const auto& e) { write_payload_text(out, e); }, v);
  }
  out += '}';
}

nlohmann::json Codec<Event>::to_value(const Event& v) {
  auto out = nlohmann::json::object();
  out["name"] = std::string(event_name(v));
  if (kHasPayload[v.index()]) {
    out["payload"] = std::visit([](const auto& e) { return payload_value(e); }, v);
  }
  return out;
}

void Codec<Event>::debug(std::string& out, const Event& v) { debug_fmt_event(out, v); }

}  // namespace dravik::json
