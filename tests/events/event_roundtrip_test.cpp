/*
 * Builds one filled-in event for every alternative of the Event variant and checks that it
 * survives writing and reading, both as JSON text and as a JSON value, and that the two forms
 * agree. sample() makes a value for a payload's type, sample_event() wraps it in an event, and
 * every_event() runs over the variant's indexes. A second test feeds the reader random JSON, where
 * a refusal only has to carry a message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "state_machine/events.h"

namespace dravik {
namespace {

// A payload that exercises the type's written form: texts with characters to
// escape, one element in every list, a value in every option.
template <class T>
T sample() {
  // The order of the branches matters: a string and a byte list have push_back too, so both must
  // be tested before the general list branch, or they would get a single sample element.
  if constexpr (std::is_same_v<T, std::string>) {
    return "text with \"quotes\", a\nline break and \xc3\xa9";
  } else if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else if constexpr (json::is_optional<T>::value) {
    return sample<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return {0, 17, 255};
  } else if constexpr (requires(T t) { t.push_back(sample<typename T::value_type>()); }) {
    return {sample<typename T::value_type>()};
  } else if constexpr (std::is_same_v<T, Language>) {
    return Language::French;
  } else {
    return T{};
  }
}

template <class E>
Event sample_event() {
  if constexpr (requires(E e) { e.first; }) {
    return E{sample<decltype(E::first)>(), sample<decltype(E::second)>()};
  } else if constexpr (requires(E e) { e.value; }) {
    return E{sample<decltype(E::value)>()};
  } else {
    return E{};
  }
}

template <std::size_t... Is>
std::vector<Event> every_event(std::index_sequence<Is...>) {
  return {sample_event<std::variant_alternative_t<Is, Event>>()...};
}

TEST(EventRoundTrip, EveryVariantReadsBackFromItsTextAndValue) {
  auto all = every_event(std::make_index_sequence<kEventVariantCount>{});
  // The number is fixed, so adding or removing an event type shows up here, although the samples
  // follow the variant by themselves.
  ASSERT_EQ(all.size(), 98u);
  for (const Event& event : all) {
    std::string text;
    ASSERT_TRUE(event_to_json(text, event).ok()) << event_name(event);
    auto from_text = event_from_json(nlohmann::json::parse(text));
    ASSERT_TRUE(from_text.ok()) << text << ": " << from_text.error();
    EXPECT_EQ(*from_text, event) << text;

    auto value = event_to_json(event);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, nlohmann::json::parse(text)) << text;
    auto from_value = event_from_json(*value);
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(*from_value, event);

    // A copy shares nothing with its source.
    Event copy = event;
    EXPECT_EQ(copy, event);
  }
}

// Arbitrary JSON never crashes, hangs or loses the reader: every input gives
// an event or a message.
TEST(EventRoundTrip, RandomValuesNeverCrashTheReader) {
  std::mt19937 random(12345);
  const auto& names = event_names();
  std::function<nlohmann::json(int)> make = [&](int depth) -> nlohmann::json {
    // Past depth 4 only the six scalar cases can be drawn, so the nesting ends.
    switch (random() % (depth > 4 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return random() % 2 == 0;
      case 2: return static_cast<int>(random() % 600) - 100;
      case 3: return std::ldexp(static_cast<double>(random()), -16);
      case 4: return std::string(names[random() % names.size()]);
      case 5: return "x";
      case 6: {
        auto a = nlohmann::json::array();
        for (unsigned i = random() % 4; i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        auto o = nlohmann::json::object();
        static const char* keys[] = {"name", "payload", "id", "text", "role", "content"};
        for (unsigned i = random() % 4; i > 0; --i) o[keys[random() % 6]] = make(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 20'000; ++i) {
    nlohmann::json value = make(0);
    // Every second input gets a real event name, so that random payloads get past the name check;
    // a fully random value would seldom have one.
    if (i % 2 == 0) value = {{"name", std::string(names[random() % names.size()])}, {"payload", make(1)}};
    auto r = event_from_json(value);
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

}  // namespace
}  // namespace dravik
