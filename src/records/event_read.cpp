// Reading events from their JSON forms.

#include <algorithm>

#include "records/events_json.h"

namespace dravik {
namespace {

using json::Codec;
using json::Node;
using json::Reader;

const std::string kTupleVariant = "tuple variant Event::";

[[noreturn]] void fail(const Reader& r, const Node& at, std::string message) {
  r.fail_at(at, std::move(message));
}

std::string length_message(std::size_t count, const std::string& expected) {
  // A count of 1 with "adjacently tagged enum Event" gives "invalid length 1, expected adjacently
  // tagged enum Event".
  return "invalid length " + std::to_string(count) + ", expected " + expected;
}

// Payload readers, one shape per kind of variant. `payload` is null when the
// event object had no "payload" key.

template <class E>
Event read_unit(const Node* payload, const Reader& r, std::string_view name) {
  // An absent payload and an explicit null are both accepted; any other value is refused, even an
  // empty array.
  if (payload && !payload->is(Node::Type::Null)) {
    r.invalid_type(*payload, "unit variant Event::" + std::string(name));
  }
  return Event(std::in_place_type<E>);
}

template <class E>
Event read_empty_tuple(const Node* payload, const Reader& r, std::string_view name,
                       const Node& event_node) {
  // Stricter than a unit variant: the key must be there and hold an empty array, so null is
  // refused as well. The lines below dereference payload and rely on fail_after not returning.
  if (!payload) r.fail_after(event_node, "missing field `payload`");
  if (!payload->is(Node::Type::Array)) r.invalid_type(*payload, kTupleVariant + std::string(name));
  if (!payload->array.empty()) {
    fail(r, *payload, length_message(payload->array.size(), "fewer elements in array"));
  }
  return Event(std::in_place_type<E>);
}

// Lets read_one choose at compile time whether a missing payload is allowed.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class E, class P>
Event read_one(const Node* payload, const Reader& r, const Node& event_node) {
  if (!payload) {
    // The variants whose payload is optional read an absent payload as none.
    if constexpr (is_optional<P>::value) {
      return Event(std::in_place_type<E>, std::nullopt);
    } else {
      r.fail_after(event_node, "missing field `payload`");
    }
  }
  // A payload that is present but null also comes here, so Codec<P> decides what null means.
  return Event(std::in_place_type<E>, Codec<P>::read(*payload, r));
}

template <class E, class A, class B>
Event read_pair(const Node* payload, const Reader& r, std::string_view name,
                const Node& event_node) {
  if (!payload) r.fail_after(event_node, "missing field `payload`");
  const std::string what = kTupleVariant + std::string(name);
  if (!payload->is(Node::Type::Array)) r.invalid_type(*payload, what);
  const auto& items = payload->array;
  // Items are read before the later length checks, which fixes which fault is reported. With one
  // bad item the error is about that item, not the length; with three items the first two must
  // read before the length 3 is refused.
  if (items.empty()) fail(r, *payload, length_message(0, what + " with 2 elements"));
  A first = Codec<A>::read(items[0], r);
  if (items.size() == 1) fail(r, *payload, length_message(1, what + " with 2 elements"));
  B second = Codec<B>::read(items[1], r);
  if (items.size() > 2) {
    fail(r, *payload, length_message(items.size(), "fewer elements in array"));
  }
  return Event(std::in_place_type<E>, std::move(first), std::move(second));
}

using PayloadReader = Event (*)(const Node* payload, const Reader& r, const Node& event_node);

// The unary plus turns a lambda without captures into a plain function pointer that fits
// PayloadReader. #Name supplies the bare variant name for error texts.
#define DRAVIK_READ_UNIT(Name)                                \
  +[](const Node* p, const Reader& r, const Node&) -> Event { \
    return read_unit<events::Name>(p, r, #Name);              \
  },
#define DRAVIK_READ_ONE(Name, Payload)                          \
  +[](const Node* p, const Reader& r, const Node& e) -> Event { \
    return read_one<events::Name, Payload>(p, r, e);            \
  },
#define DRAVIK_READ_PAIR(Name, First, Second)                      \
  +[](const Node* p, const Reader& r, const Node& e) -> Event {    \
    return read_pair<events::Name, First, Second>(p, r, #Name, e); \
  },
#define DRAVIK_READ_EMPTY(Name)                                 \
  +[](const Node* p, const Reader& r, const Node& e) -> Event { \
    return read_empty_tuple<events::Name>(p, r, #Name, e);      \
  },
// A slot's position is the variant's place in DRAVIK_EVENTS: slot 0 reads ActionCenterWindow as a
// unit and slot 10 reads ActionChangeTranscriptionLanguage as a Language. The index comes from
// event_names(), so both must keep the same order.
const std::array<PayloadReader, kEventVariantCount> kPayloadReaders = {
    DRAVIK_EVENTS(DRAVIK_READ_UNIT, DRAVIK_READ_ONE, DRAVIK_READ_PAIR, DRAVIK_READ_EMPTY)};
#undef DRAVIK_READ_UNIT
#undef DRAVIK_READ_ONE
#undef DRAVIK_READ_PAIR
#undef DRAVIK_READ_EMPTY

std::size_t variant_index(const Reader& r, const Node& at, std::string_view name) {
  const auto& names = event_names();
  // The match is exact, including case, and the position found is used directly as the slot in
  // kPayloadReaders.
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    r.unknown_variant(at, name, json::expected_names(names.data(), names.size()));
  }
  return static_cast<std::size_t>(it - names.begin());
}

// The value of "name": a string, or a one-key object whose value is null.
std::size_t read_tag(const Node& tag, const Reader& r) {
  if (tag.is(Node::Type::String)) return variant_index(r, tag, tag.string);
  if (tag.is(Node::Type::Object)) {
    if (tag.object.size() != 1) r.invalid_value(tag, "map with a single key");
    const auto& [key, content] = tag.object[0];
    // The key is looked up before its value is checked, so an unknown name is reported ahead of a
    // non-null value. {"ActionCopyText": null} gives the same index, 5, as the plain string
    // "ActionCopyText".
    std::size_t index = variant_index(r, content, key);
    if (!content.is(Node::Type::Null)) r.invalid_type(content, "unit");
    return index;
  }
  r.invalid_type(tag, "string or map");
}

Event read_event(const Node& n, const Reader& r) {
  if (n.is(Node::Type::Object)) {
    const Node* name = nullptr;
    const Node* payload = nullptr;
    // Both values are collected first because the payload may come before the name, and it can't
    // be read until the variant is known. Other keys are ignored, and if a key occurs twice in
    // n.object the last one counts.
    for (const auto& [key, value] : n.object) {
      if (key == "name") name = &value;
      if (key == "payload") payload = &value;
    }
    if (!name) r.fail_after(n, "missing field `name`");
    std::size_t index = read_tag(*name, r);
    return kPayloadReaders[index](payload, r, n);
  }
  // The array form is name then payload, as in ["ActionAddImage", "text"]. The name must be a
  // plain string here, and the payload slot is required even for unit variants: ["ActionCopyText",
  // null] reads, but ["ActionCopyText"] fails with length 1.
  if (n.is(Node::Type::Array)) {
    const std::string what = "adjacently tagged enum Event";
    if (n.array.empty()) fail(r, n, length_message(0, what));
    const Node& name = n.array[0];
    if (!name.is(Node::Type::String)) r.invalid_type(name, "variant identifier");
    std::size_t index = variant_index(r, name, name.string);
    if (n.array.size() == 1) fail(r, n, length_message(1, what));
    Event event = kPayloadReaders[index](&n.array[1], r, n);
    // Checked after the payload is read, so a bad payload is reported before surplus items.
    if (n.array.size() > 2) fail(r, n, length_message(n.array.size(), "fewer elements in array"));
    return event;
  }
  r.invalid_type(n, "adjacently tagged enum Event");
}

}  // namespace

Result<std::size_t> event_variant_from_name(std::string_view name) {
  try {
    // A bare name has no surrounding document, so an empty Node stands in as the error's location.
    return variant_index(Reader{}, Node{}, name);
  } catch (const json::ReadError& e) {
    return make_error(e.message);
  }
}

Result<Event> event_from_json(const nlohmann::json& value) {
  auto node = json::node_from_value(value);
  if (!node) return make_error(node.error());
  return json::from_node<Event>(*node, Reader{});
}

Result<Event> event_payload_from_json(std::size_t index, const nlohmann::json* payload) {
  // kPayloadReaders is indexed without a check of its own, so the range is tested here first.
  if (index >= kEventVariantCount) return make_error("no event variant " + std::to_string(index));
  // The optional keeps an absent payload apart from a JSON null: the first reaches the reader as a
  // null pointer, the second as a Null node. It also keeps the node alive during the call below.
  std::optional<Node> node;
  if (payload) {
    auto converted = json::node_from_value(*payload);
    if (!converted) return make_error(converted.error());
    node = std::move(*converted);
  }
  try {
    return kPayloadReaders[index](node ? &*node : nullptr, Reader{}, Node{});
  } catch (const json::ReadError& e) {
    return make_error(e.message);
  }
}

Result<Event> event_from_command_args(const std::optional<nlohmann::json>& args) {
  const std::string refusal = "invalid args `event` for command `event`: ";
  if (!args) {
    return make_error(refusal +
                      "command event expected a value for key event but the IPC call used a "
                      "bytes payload");
  }
  // This test must come before the lookup below, because operator[] on a const nlohmann::json
  // requires the key to exist.
  if (!args->is_object() || !args->contains("event")) {
    return make_error(refusal + "command event missing required key event");
  }
  // A refusal names the place and the kind of the fault, never the page's input: what a
  // person typed (an API key) would go on into the page's log and its crash reports.
  auto node = json::node_from_value((*args)["event"]);
  if (!node) return make_error(refusal + node.error());
  auto event = json::from_node<Event>(*node, Reader{.quote = json::ValueQuote::None});
  if (!event) return make_error(refusal + event.error());
  return event;
}

}  // namespace dravik

namespace dravik::json {

// Connects Event to the generic codec interface, so that code working through Codec<Event> gets
// both the object and the array form.
Event Codec<Event>::read(const Node& n, const Reader& r) { return read_event(n, r); }

}  // namespace dravik::json
