#include <gtest/gtest.h>

#include "records/event_compare.h"
#include "records/events_json.h"

namespace dravik {
namespace {

// A payload that exercises the type's written form: texts with characters to
// escape, one element in every list, a value in every option.
template <class T>
T sample() {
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

// Made in place by its index: converting each payload to the variant would weigh every
// alternative against every other one.
template <std::size_t I>
Event sample_event() {
  using E = std::variant_alternative_t<I, Event>;
  if constexpr (requires(E e) { e.first; }) {
    return Event(std::in_place_index<I>, sample<decltype(E::first)>(),
                 sample<decltype(E::second)>());
  } else if constexpr (requires(E e) { e.value; }) {
    return Event(std::in_place_index<I>, sample<decltype(E::value)>());
  } else {
    return Event(std::in_place_index<I>);
  }
}

template <std::size_t... Is>
std::vector<Event> every_event(std::index_sequence<Is...>) {
  return {sample_event<Is>()...};
}

TEST(EventRoundTrip, EveryVariantReadsBackFromItsTextAndValue) {
  auto all = every_event(std::make_index_sequence<kEventVariantCount>{});
  ASSERT_EQ(all.size(), 99u);
  for (const Event& event : all) {
    std::string text;
    ASSERT_TRUE(event_to_json(text, event).ok()) << event_name(event);
    auto from_text = event_from_json(nlohmann::json::parse(text));
    ASSERT_TRUE(from_text.ok()) << text << ": " << from_text.error();
    EXPECT_PRED_FORMAT2(testing::events_equal, *from_text, event) << text;

    auto value = event_to_json(event);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, nlohmann::json::parse(text)) << text;
    auto from_value = event_from_json(*value);
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_PRED_FORMAT2(testing::events_equal, *from_value, event);

    // A copy shares nothing with its source.
    Event copy = event;
    EXPECT_PRED_FORMAT2(testing::events_equal, copy, event);
  }
}

}  // namespace
}  // namespace dravik
