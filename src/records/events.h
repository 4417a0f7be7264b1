#pragma once

// The application's one message type. Every request for a change and every
// report of a result travels through the event processor as an Event: one
// struct per variant, held in a std::variant in declaration order.

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "records/account.h"
#include "records/challenge_names.h"
#include "records/chat_records.h"
#include "records/conversation.h"
#include "records/event_list.h"
#include "records/languages.h"
#include "records/local_server.h"
#include "records/mcp.h"
#include "records/models.h"
#include "records/personas.h"
#include "records/releases.h"
#include "records/shortcuts.h"

namespace dravik {

namespace events {

#define DRAVIK_EVENT_UNIT(Name)                                 \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  };
#define DRAVIK_EVENT_ONE(Name, Payload)                         \
  struct Name {                                                 \
    Payload value;                                              \
    friend bool operator==(const Name&, const Name&) = default; \
  };
#define DRAVIK_EVENT_PAIR(Name, First, Second)                  \
  struct Name {                                                 \
    First first;                                                \
    Second second;                                              \
    friend bool operator==(const Name&, const Name&) = default; \
  };
DRAVIK_EVENTS(DRAVIK_EVENT_UNIT, DRAVIK_EVENT_ONE, DRAVIK_EVENT_PAIR, DRAVIK_EVENT_UNIT)
#undef DRAVIK_EVENT_UNIT
#undef DRAVIK_EVENT_ONE
#undef DRAVIK_EVENT_PAIR

}  // namespace events

namespace events::detail {
// The macro list leaves a trailing comma; a closing End absorbs it and is dropped here.
struct End {};
template <class Seq, class... Ts>
struct WithoutLast;
template <std::size_t... Is, class... Ts>
struct WithoutLast<std::index_sequence<Is...>, Ts...> {
  using type = std::variant<std::tuple_element_t<Is, std::tuple<Ts...>>...>;
};
template <class... Ts>
using VariantWithoutLast =
    typename WithoutLast<std::make_index_sequence<sizeof...(Ts) - 1>, Ts...>::type;
}  // namespace events::detail

#define DRAVIK_EVENT_TYPE(Name, ...) events::Name,
using EventVariant = events::detail::VariantWithoutLast<DRAVIK_EVENTS(
    DRAVIK_EVENT_TYPE, DRAVIK_EVENT_TYPE, DRAVIK_EVENT_TYPE, DRAVIK_EVENT_TYPE)
                                                            events::detail::End>;
#undef DRAVIK_EVENT_TYPE

// The variant itself, with its copy, move, comparison and destruction compiled once in
// events.cpp: each of them is a visit over every variant, which costs seconds of compile
// time in every file that would otherwise instantiate it. std::visit, std::get and
// std::holds_alternative take an Event as they take its variant.
struct Event : EventVariant {
  using EventVariant::EventVariant;
  using EventVariant::operator=;
  Event(const Event& other);
  Event(Event&& other) noexcept;
  Event& operator=(const Event& other);
  Event& operator=(Event&& other) noexcept;
  ~Event();
  friend bool operator==(const Event& a, const Event& b);
};

inline constexpr std::size_t kEventVariantCount = std::variant_size_v<EventVariant>;

// The variant names in declaration order.
const std::array<std::string_view, kEventVariantCount>& event_names();
std::string_view event_name(const Event& event);

// Finds a variant by its exact name; the error lists every name.
Result<std::size_t> event_variant_from_name(std::string_view name);

// Reads one event from a JSON value ({"name","payload"} or [name, payload]).
Result<Event> event_from_json(const nlohmann::json& value);
// Reads the payload of the variant at `index`; `payload` is null when absent.
Result<Event> event_payload_from_json(std::size_t index, const nlohmann::json* payload);

// {"name":"...","payload":...}; unit variants write "name" alone.
Status event_to_json(std::string& out, const Event& event);
Result<nlohmann::json> event_to_json(const Event& event);

// The event's debug text for log lines; long texts and byte lists are cut,
// with their full size noted, so a large file never floods the log.
void debug_fmt_event(std::string& out, const Event& event);
std::string event_debug_text(const Event& event);

// The IPC command `event`: reads its one argument "event". `args` is none
// when the call carried raw bytes. Errors are the refusal texts for the page.
Result<Event> event_from_command_args(const std::optional<nlohmann::json>& args);

}  // namespace dravik

template <>
struct std::variant_size<dravik::Event> : std::variant_size<dravik::EventVariant> {};
template <std::size_t I>
struct std::variant_alternative<I, dravik::Event>
    : std::variant_alternative<I, dravik::EventVariant> {};
