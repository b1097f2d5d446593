/*
 * Checks the reading rules where input is missing, ill-typed or out of range: jsonInt over a table
 * of JSON values, and MemoryFromObject over one object that mixes odd fields with absent ones.
 */
#include "exchange/values.h"

#include <gtest/gtest.h>

#include <limits>

namespace dovrel {
namespace {

// The exponent, unsigned and twenty-digit cases pin saturation on the float, integer and text
// paths in turn.
TEST(JsonInt, ReadsEveryKindOfValue) {
  struct Case {
    const char* json;
    int64_t want;
  } cases[] = {
      {"7", 7},
      {"-7", -7},
      {"2.9", 2},
      {"-2.9", -2},
      {"1e300", std::numeric_limits<int64_t>::max()},
      {"-1e300", std::numeric_limits<int64_t>::min()},
      {"18446744073709551615", std::numeric_limits<int64_t>::max()},
      {"\"42abc\"", 42},
      {"\"  -13\"", -13},
      {"\"+5\"", 5},
      {"\"abc\"", 0},
      {"\"\"", 0},
      {"\"99999999999999999999\"", std::numeric_limits<int64_t>::max()},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {"[1]", 0},
      {"{}", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonInt(JsonIn::parse(c.json)), c.want) << c.json;
  }
}

// An empty scope must act like a missing one, null must stay without a value, and the absent
// created_at must take the `now` of 100.
TEST(MemoryFromObject, DefaultsAndBounds) {
  const MemoryRow m = MemoryFromObject(
      JsonIn::parse(R"({"title": "T", "scope": "", "importance": 9, "trust": "odd",
                        "confidence": "low", "last_used": null, "verified_at": "12"})"),
      "p", "h", "import", 100);
  EXPECT_EQ(m.scope, "global");
  EXPECT_EQ(m.mem_type, "note");
  EXPECT_EQ(m.source, "import");
  EXPECT_EQ(m.importance, 5);
  EXPECT_EQ(m.trust, "stated");
  EXPECT_EQ(m.confidence, "assumed");
  EXPECT_FALSE(m.last_used.has_value());
  EXPECT_EQ(m.verified_at, 12);
  EXPECT_EQ(m.created_at, 100);
  EXPECT_FALSE(m.id.has_value());
}

}  // namespace
}  // namespace dovrel
