// Number formatting shared by the JSON writer, the flag listing and text output.
#pragma once

#include <cstdint>
#include <string>

namespace dovrel {

// Shortest text that reads back to `d`: plain decimal when 1e-6 <= |d| < 1e21
// (or d is 0), otherwise exponent form with a signed exponent without
// leading zeros ("1e-7", "1e+21"). `d` must be finite.
std::string JsonFloat(double d);

// Like JsonFloat, except a whole number below 1e15 in magnitude keeps one
// decimal: "3.0", "-2.0", "0.0".
std::string PyFloatText(double d);

// Whole numbers below 1e15 in magnitude as integer digits; otherwise the
// printf "%g" form (six significant digits, trailing zeros dropped).
std::string PyG(double d);

// Shortest round-trip digits in "%g" layout: exponent form, with a sign and
// at least two exponent digits, when the decimal exponent is below -4 or at
// least 6 ("1e+06", "1.234567e+06", "1e-05"), else plain ("0.5", "100000",
// "2.5"). The text form of a float flag's default.
std::string ShortestG(double d);

// Decimal digits grouped by threes with ",": 1234567 -> "1,234,567".
std::string comma(int64_t n);

}  // namespace dovrel
