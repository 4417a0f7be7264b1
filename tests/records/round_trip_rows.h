#pragma once

// Reader rows (read_table.h) that also round-trip: a row that reads must come
// back equal through the record's own text form and its value form.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>

#include "json/api.h"
#include "records/read_table.h"

namespace dravik::testing {

template <class T>
void check_round_trips(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    auto read = json::from_value<T>(nlohmann::json::parse(c.input));
    expect_read(c, read);
    if (c.error || !read.ok()) continue;
    auto text = json::to_text(*read);
    ASSERT_TRUE(text.ok()) << text.error();
    auto from_own_text = json::from_text<T>(*text);
    ASSERT_TRUE(from_own_text.ok()) << c.input << ": " << from_own_text.error();
    EXPECT_EQ(*from_own_text, *read) << c.input;
    auto value = json::to_value(*read);
    ASSERT_TRUE(value.ok()) << value.error();
    auto from_own_value = json::from_value<T>(*value);
    ASSERT_TRUE(from_own_value.ok()) << c.input << ": " << from_own_value.error();
    EXPECT_EQ(*from_own_value, *read) << c.input;
  }
}

}  // namespace dravik::testing
