#include "base/numfmt.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace dovrel {
namespace {

// The shortest round-trip digits of a finite float and the decimal exponent
// of its first digit: 1234.5 -> {false, "12345", 3}; 0 -> {false, "0", 0}.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Decimal ShortestDigits(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));  // "-1.2345e+03"
  Decimal dec;
  if (text.front() == '-') {
    dec.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') dec.digits.push_back(c);
  }
  std::string_view exp = text.substr(e + 1);
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), dec.exponent);
  return dec;
}

// Plain notation from the shortest digits, padding with zeros rather than
// printing the float's exact binary expansion: 1.2345678901234568e20 gives
// "123456789012345680000", as a reader of shortest forms expects.
std::string FixedNotation(const Decimal& dec) {
  std::string out = dec.negative ? "-" : "";
  const auto n = static_cast<int>(dec.digits.size());
  if (dec.exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dec.exponent - 1), '0');
    out += dec.digits;
    return out;
  }
  const int int_digits = dec.exponent + 1;
  if (n <= int_digits) {
    out += dec.digits;
    out.append(static_cast<size_t>(int_digits - n), '0');
    return out;
  }
  out.append(dec.digits, 0, static_cast<size_t>(int_digits));
  out += '.';
  out.append(dec.digits, static_cast<size_t>(int_digits));
  return out;
}

// "d.ddde<sign><exp>" with the exponent zero-padded to `min_exp_digits`.
std::string ExponentNotation(const Decimal& dec, int min_exp_digits) {
  std::string out = dec.negative ? "-" : "";
  out += dec.digits[0];
  if (dec.digits.size() > 1) {
    out += '.';
    out.append(dec.digits, 1);
  }
  out += dec.exponent < 0 ? "e-" : "e+";
  out += fmt::format("{:0{}d}", std::abs(dec.exponent), min_exp_digits);
  return out;
}

// The spellings the rest of the program (and its error messages) uses for
// values JSON cannot hold.
std::string NonFiniteText(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

bool IsWholeBelow1e15(double d) { return std::trunc(d) == d && std::fabs(d) < 1e15; }

}  // namespace

std::string JsonFloat(double d) {
  if (!std::isfinite(d)) return NonFiniteText(d);
  const double abs = std::fabs(d);
  const Decimal dec = ShortestDigits(d);
  if (abs == 0 || (abs >= 1e-6 && abs < 1e21)) return FixedNotation(dec);
  return ExponentNotation(dec, 1);
}

std::string PyFloatText(double d) {
  if (std::isfinite(d) && IsWholeBelow1e15(d)) return fmt::format("{:.1f}", d);
  return JsonFloat(d);
}

std::string PyG(double d) {
  if (!std::isfinite(d)) return NonFiniteText(d);
  if (IsWholeBelow1e15(d)) return fmt::format("{}", static_cast<int64_t>(d));
  return fmt::format("{:g}", d);
}

std::string ShortestG(double d) {
  if (!std::isfinite(d)) return NonFiniteText(d);
  const Decimal dec = ShortestDigits(d);
  if (dec.exponent < -4 || dec.exponent >= 6) return ExponentNotation(dec, 2);
  return FixedNotation(dec);
}

std::string comma(int64_t n) {
  // Work on the magnitude as unsigned so that INT64_MIN has a positive twin.
  const uint64_t magnitude =
      n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = fmt::format("{}", magnitude);
  std::string out = n < 0 ? "-" : "";
  const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
  return out;
}

}  // namespace dovrel
