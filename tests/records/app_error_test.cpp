/*
 * Checks that new_app_error gives each error its own lower-case version 4 UUID and the current
 * time, and that an error is written with an RFC 3339 time stamp.
 */
#include <gtest/gtest.h>

#include <set>

#include "json/api.h"
#include "records/app_error_json.h"

namespace dravik {
namespace {

TEST(AppErrors, UuidShapeAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    AppError e = new_app_error("boom");
    ASSERT_EQ(e.id.size(), 36u);
    EXPECT_EQ(e.id[14], '4');
    // The variant digit: its top two bits are 10 in binary, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(e.id[19]), std::string::npos);
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(e.id[k], '-');
    for (char c : e.id) EXPECT_TRUE(c == '-' || (std::isxdigit(c) && !std::isupper(c))) << e.id;
    EXPECT_TRUE(seen.insert(e.id).second);
    EXPECT_EQ(e.message, "boom");
  }
}

TEST(AppErrors, TextForm) {
  // The second number is nanoseconds, so 250'000'000 is written as .250.
  AppError e{"id-1", "Something \"failed\"", DateTime{1748781296, 250'000'000}};
  EXPECT_EQ(
      *json::to_text(e),
      R"({"id":"id-1","message":"Something \"failed\"","timestamp":"2025-06-01T12:34:56.250Z"})");
  auto now = utc_now();
  auto made = new_app_error("x");
  // The clock moves between the two calls, hence the tolerance of two seconds.
  EXPECT_LE(std::abs(made.timestamp.secs - now.secs), 2);
}

}  // namespace
}  // namespace dravik
