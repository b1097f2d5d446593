/*
 * Compares each number formatter with exact expected text, one table per function. The cases
 * gather around the points where a function changes form, such as 1e-6 and 1e21 for JsonFloat or
 * 1e15 for whole numbers.
 */
#include "base/numfmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace dovrel {
namespace {

struct FloatCase {
  double in;
  const char* want;
};

// 999999999999999868928 is the largest double below 1e21. Its sixteen shortest digits are padded
// with five zeros instead of being printed exactly.
TEST(NumJsonFloat, ShortestFormWithPlainRange) {
  const FloatCase cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {3, "3"},
      {-2, "-2"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {1e15, "1000000000000000"},
      {999999999999999868928.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1.5e22, "-1.5e+22"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(JsonFloat(c.in), c.want) << c.want;
  }
}

TEST(NumPyFloatText, WholeNumbersKeepOneDecimal) {
  const FloatCase cases[] = {
      {2, "2.0"},
      {-2, "-2.0"},
      {0, "0.0"},
      {3.25, "3.25"},
      {1e14, "100000000000000.0"},
      {1e15, "1000000000000000"},
      {-1e15, "-1000000000000000"},
      {1e-7, "1e-7"},
      {1e21, "1e+21"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(PyFloatText(c.in), c.want) << c.want;
  }
}

// 1e15 just misses the whole-number branch and falls to "%g", giving "1e+15", while
// 999999999999999 keeps its digits.
TEST(NumPyG, WholeNumbersAsDigitsOtherwiseSixSignificant) {
  const FloatCase cases[] = {
      {-3, "-3"},
      {1234567, "1234567"},
      {0, "0"},
      {999999999999999, "999999999999999"},
      {0.1, "0.1"},
      {123.4567, "123.457"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {1.5e15, "1.5e+15"},
      {1e15, "1e+15"},
      {2.5, "2.5"},
      {1234567.5, "1.23457e+06"},
      {-0.000123456789, "-0.000123457"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(PyG(c.in), c.want) << c.want;
  }
}

// 100000 has decimal exponent 5 and stays plain; 1e6 has 6 and switches. Unlike "%g", 1234567
// keeps all seven digits.
TEST(NumShortestG, ExponentBelowMinusFourOrFromSix) {
  const FloatCase cases[] = {
      {1e6, "1e+06"},    {100000, "100000"},        {0.5, "0.5"},
      {1e-5, "1e-05"},   {0.0001, "0.0001"},        {2.5, "2.5"},
      {0, "0"},          {1234567, "1.234567e+06"}, {-0.1, "-0.1"},
      {1e100, "1e+100"}, {123456.5, "123456.5"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(ShortestG(c.in), c.want) << c.want;
  }
}

// The first group takes the remainder: seven digits leave one in front, six leave a full three.
// The int64 minimum has no positive int64 counterpart, so it tests the unsigned magnitude.
TEST(NumComma, GroupsByThrees) {
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-999, "-999"},
      {-1234, "-1,234"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comma(c.in), c.want) << c.want;
  }
}

}  // namespace
}  // namespace dovrel
