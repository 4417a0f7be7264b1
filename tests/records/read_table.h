#pragma once

// Table rows for record readers: the input, and either the exact error text
// or the compact text the record is written back as.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "base/datetime.h"
#include "json/api.h"

namespace dravik::testing {

// A time written as RFC 3339 ("2024-05-01T10:00:00Z"), for the records a test builds.
inline DateTime date_time(const char* text) { return *parse_rfc3339(text); }

struct ReadCase {
  const char* input;
  const char* error;              // nullptr: the input reads
  const char* written = nullptr;  // what it writes back as; nullptr: the input itself
};

template <class T>
void expect_read(const ReadCase& c, const Result<T>& r) {
  if (c.error) {
    ASSERT_FALSE(r.ok()) << c.input << " read as " << json::debug_text(*r);
    EXPECT_EQ(r.error(), c.error) << c.input;
    return;
  }
  ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
  EXPECT_EQ(*json::to_text(*r), c.written ? c.written : c.input) << c.input;
}

// Reads each input as a JSON value (keys unique and sorted, no positions).
template <class T>
void check_value_reads(std::span<const ReadCase> cases) {
  for (const auto& c : cases) expect_read(c, json::from_value<T>(nlohmann::json::parse(c.input)));
}

// Reads each input as JSON text (repeated keys kept, messages with positions).
template <class T>
void check_text_reads(std::span<const ReadCase> cases) {
  for (const auto& c : cases) expect_read(c, json::from_text<T>(c.input));
}

}  // namespace dravik::testing
