#include "cli/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "base/numfmt.h"
#include "base/text.h"

namespace dovrel {

namespace {
// The variable a flag's values are stored in.
using FlagTarget = std::variant<bool*, int64_t*, double*, std::string*, multiFlag*>;
}  // namespace

struct FlagSet::Entry {
  Flag flag;
  FlagTarget target;
};

namespace {

// Why a value was refused; the text ends the "invalid value" messages.
enum class ValueError { kSyntax, kRange };

const char* DescribeValueError(ValueError error) {
  return error == ValueError::kSyntax ? "parse error" : "value out of range";
}

template <typename T>
using Parsed = std::expected<T, ValueError>;

// ASCII lower-casing by setting bit 5, as the literal grammar does: it maps
// letters correctly and never turns a non-letter into one of "a".."z".
char LowerLetter(char c) { return static_cast<char>(c | 0x20); }
Parsed<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) return false;
  return std::unexpected(ValueError::kSyntax);
}

// "_" may only separate digits, or follow a base prefix ("0x_1F"); it may
// not lead, trail or double up. A leading "0" counts as a digit, so the
// octal "0_17" passes.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (LowerLetter(s[1]) == 'b' || LowerLetter(s[1]) == 'o' || LowerLetter(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = LowerLetter(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsAsciiDigit(c) || (hex && LowerLetter(c) >= 'a' && LowerLetter(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The unsigned part of an integer literal: "0x"/"0o"/"0b" prefixes, a
// leading "0" for octal, otherwise decimal. An overflow is reported as soon
// as it happens, even if a bad character follows later.
Parsed<uint64_t> ParseUnsigned(std::string_view text) {
  if (text.empty()) return std::unexpected(ValueError::kSyntax);
  std::string_view digits = text;
  uint64_t base = 10;
  if (digits[0] == '0') {
    char prefix = digits.size() >= 3 ? LowerLetter(digits[1]) : '\0';
    base = prefix == 'b' ? 2 : prefix == 'x' ? 16 : 8;
    digits.remove_prefix(prefix == 'b' || prefix == 'o' || prefix == 'x' ? 2 : 1);
  }
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : digits) {
    uint64_t digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsAsciiDigit(c)) {
      digit = static_cast<uint64_t>(c - '0');
    } else if (LowerLetter(c) >= 'a' && LowerLetter(c) <= 'z') {
      digit = static_cast<uint64_t>(LowerLetter(c) - 'a' + 10);
    } else {
      return std::unexpected(ValueError::kSyntax);
    }
    if (digit >= base) return std::unexpected(ValueError::kSyntax);
    if (n >= cutoff) return std::unexpected(ValueError::kRange);
    n *= base;
    uint64_t sum = n + digit;
    if (sum < n) return std::unexpected(ValueError::kRange);
    n = sum;
  }
  if (underscores && !UnderscoreOK(text)) return std::unexpected(ValueError::kSyntax);
  return n;
}

// A signed 64-bit integer literal with an optional "+" or "-".
Parsed<int64_t> ParseInt(std::string_view text) {
  if (text.empty()) return std::unexpected(ValueError::kSyntax);
  bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  Parsed<uint64_t> magnitude = ParseUnsigned(text);
  if (!magnitude) return std::unexpected(magnitude.error());
  const uint64_t limit = uint64_t{1} << 63;
  if (negative ? *magnitude > limit : *magnitude >= limit) {
    return std::unexpected(ValueError::kRange);
  }
  // Negating in unsigned arithmetic reaches the minimum, -2^63, too.
  return negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

bool EqualsIgnoreCase(std::string_view text, std::string_view lower_word) {
  return std::ranges::equal(text, lower_word, {}, [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
}

// "inf" and "infinity" (either with a sign) and "nan", in any case.
std::optional<double> ParseSpecial(std::string_view text) {
  if (EqualsIgnoreCase(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (!EqualsIgnoreCase(text, "inf") && !EqualsIgnoreCase(text, "infinity")) return std::nullopt;
  double inf = std::numeric_limits<double>::infinity();
  return negative ? -inf : inf;
}

// A floating-point literal split into what the conversion needs: decimal
// ("1.5e3", ".5", "1_000.25") or hexadecimal with a binary exponent
// ("0x1.8p1").
struct FloatLiteral {
  bool negative = false;
  bool hex = false;
  std::string mantissa;  // digits and at most one ".", separators removed
  int exponent = 0;      // power of 10, or of 2 when hex
};

// Reads the exponent digits after "e"/"p" and its sign. Growth stops once
// the value passes 10000, far beyond any double, so huge exponents still
// mean "overflow" or "underflow" without wrapping.
std::optional<int> ScanExponent(std::string_view s, size_t& i, bool& underscores) {
  int sign = 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
  if (i >= s.size() || !IsAsciiDigit(s[i])) return std::nullopt;
  int e = 0;
  for (; i < s.size() && (IsAsciiDigit(s[i]) || s[i] == '_'); ++i) {
    if (s[i] == '_') {
      underscores = true;
    } else if (e < 10000) {
      e = e * 10 + (s[i] - '0');
    }
  }
  return sign * e;
}

// Recognises the whole of `s` as a floating-point literal, or nothing.
std::optional<FloatLiteral> ScanFloat(std::string_view s) {
  FloatLiteral lit;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) lit.negative = s[i++] == '-';
  if (i + 2 < s.size() && s[i] == '0' && LowerLetter(s[i + 1]) == 'x') {
    lit.hex = true;
    i += 2;
  }
  bool underscores = false;
  bool saw_dot = false;
  bool saw_digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.' && !saw_dot) {
      saw_dot = true;
      lit.mantissa += c;
    } else if (IsAsciiDigit(c) || (lit.hex && LowerLetter(c) >= 'a' && LowerLetter(c) <= 'f')) {
      saw_digits = true;
      lit.mantissa += c;
    } else {
      break;
    }
  }
  if (!saw_digits) return std::nullopt;
  if (i < s.size() && LowerLetter(s[i]) == (lit.hex ? 'p' : 'e')) {
    ++i;
    std::optional<int> exponent = ScanExponent(s, i, underscores);
    if (!exponent) return std::nullopt;
    lit.exponent = *exponent;
  } else if (lit.hex) {
    return std::nullopt;  // a hexadecimal mantissa needs its "p" exponent
  }
  if (i != s.size()) return std::nullopt;
  if (underscores && !UnderscoreOK(s)) return std::nullopt;
  return lit;
}

// Whether a literal the conversion could not represent was too large
// rather than too small. Such literals lie hundreds of orders of magnitude
// away from 1, so the position of the first significant digit suffices.
bool TooLarge(const FloatLiteral& lit) {
  const std::string& m = lit.mantissa;
  size_t dot = std::min(m.find('.'), m.size());
  size_t first = m.find_first_not_of("0.");
  if (first == std::string::npos) return false;
  long order = first < dot ? static_cast<long>(dot - first) : -static_cast<long>(first - dot - 1);
  if (lit.hex) order *= 4;  // a hex digit is four binary places
  return order + lit.exponent > 0;
}

// A decimal or hexadecimal floating-point number, or an infinity or NaN
// spelled out. Overflow is an error; underflow quietly gives zero.
Parsed<double> ParseFloat(std::string_view text) {
  if (std::optional<double> special = ParseSpecial(text)) return *special;
  std::optional<FloatLiteral> lit = ScanFloat(text);
  if (!lit) return std::unexpected(ValueError::kSyntax);
  // The leading "0" keeps ".5" and "5." acceptable to the converter.
  std::string normal = fmt::format("0{}{}{}", lit->mantissa, lit->hex ? 'p' : 'e', lit->exponent);
  double value = 0;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value,
                                   lit->hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (TooLarge(*lit)) return std::unexpected(ValueError::kRange);
    value = 0;
  } else if (ec != std::errc() || end != normal.data() + normal.size()) {
    return std::unexpected(ValueError::kSyntax);
  }
  return lit->negative ? -value : value;
}

template <typename T>
Parsed<void> StoreParsed(T* target, Parsed<T> parsed) {
  if (!parsed) return std::unexpected(parsed.error());
  *target = *parsed;
  return {};
}

// Converts a flag's value word for each kind of target.
struct ValueSetter {
  std::string_view value;
  std::optional<int64_t> minimum;

  Parsed<void> operator()(bool* t) const { return StoreParsed(t, ParseBool(value)); }
  Parsed<void> operator()(int64_t* t) const {
    Parsed<int64_t> parsed = ParseInt(value);
    if (parsed && minimum && *parsed < *minimum) return std::unexpected(ValueError::kRange);
    return StoreParsed(t, parsed);
  }
  Parsed<void> operator()(double* t) const { return StoreParsed(t, ParseFloat(value)); }
  Parsed<void> operator()(std::string* t) const {
    t->assign(value);
    return {};
  }
  Parsed<void> operator()(multiFlag* t) const {
    t->values.emplace_back(value);
    return {};
  }
};

// Stores `value` into the flag's variable; a refused value leaves it alone.
Parsed<void> Assign(const FlagTarget& target, std::string_view value,
                    std::optional<int64_t> minimum) {
  return std::visit(ValueSetter{value, minimum}, target);
}

// The default text that the listing leaves out.
std::string_view ZeroText(FlagKind kind) {
  switch (kind) {
    case FlagKind::kBool:
      return "false";
    case FlagKind::kInt:
    case FlagKind::kFloat:
      return "0";
    case FlagKind::kString:
    case FlagKind::kMulti:
      break;
  }
  return "";
}

std::string_view KindWord(FlagKind kind) {
  switch (kind) {
    case FlagKind::kBool:
      return "";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kFloat:
      return "float";
    case FlagKind::kString:
      return "string";
    case FlagKind::kMulti:
      break;
  }
  return "value";
}

// A help text may name the flag's value in back quotes ("read `file`"):
// that name replaces the kind word and the quotes are dropped. A lone back
// quote is left as it is.
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  size_t open = flag.help.find('`');
  size_t close = open == std::string::npos ? open : flag.help.find('`', open + 1);
  if (close == std::string::npos) return {std::string(KindWord(flag.kind)), std::string(flag.help)};
  std::string value_name(flag.help.substr(open + 1, close - open - 1));
  std::string help = std::string(flag.help.substr(0, open)) + value_name +
                     std::string(flag.help.substr(close + 1));
  return {value_name, help};
}

std::string ListingEntry(const Flag& flag) {
  auto [value_name, help] = UnquoteUsage(flag);
  std::string entry = "  -" + std::string(flag.name);
  if (!value_name.empty()) entry += " " + value_name;
  // A one-letter switch fits before the first tab stop.
  entry += entry.size() <= 4 ? "\t" : "\n    \t";
  entry += Join(Split(help, "\n"), "\n    \t");
  if (flag.default_text != ZeroText(flag.kind)) {
    bool quoted = flag.kind == FlagKind::kString;
    entry += fmt::format(" (default {})", quoted ? Quote(flag.default_text) : flag.default_text);
  }
  entry += "\n";
  return entry;
}

}  // namespace

std::string multiFlag::String() const { return Join(values, ","); }

namespace {

// Room for every flag of the largest command, so that registering them does
// not move the entries again and again (a server registers a command's flags
// at each of its calls).
constexpr size_t kFlagsReserved = 32;

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream* output) : name_(std::move(name)), output_(output) {
  entries_.reserve(kFlagsReserved);
}

FlagSet::~FlagSet() = default;

void FlagSet::Register(Entry entry) {
  if (Entry* existing = Find(entry.flag.name)) {
    *existing = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
}

void FlagSet::Bool(FlagText name, bool* target, bool def, FlagText help) {
  *target = def;
  Register({Flag{name.view(), help.view(), def ? "true" : "false", FlagKind::kBool}, target});
}

void FlagSet::Int(FlagText name, int64_t* target, int64_t def, FlagText help) {
  *target = def;
  Register({Flag{name.view(), help.view(), fmt::format("{}", def), FlagKind::kInt}, target});
}

void FlagSet::IntAtLeast(FlagText name, int64_t* target, int64_t def, int64_t minimum,
                         FlagText help) {
  *target = def;
  Flag flag{name.view(), help.view(), fmt::format("{}", def), FlagKind::kInt};
  flag.minimum = minimum;
  Register({std::move(flag), target});
}

void FlagSet::Float(FlagText name, double* target, double def, FlagText help) {
  *target = def;
  Register({Flag{name.view(), help.view(), ShortestG(def), FlagKind::kFloat}, target});
}

void FlagSet::String(FlagText name, std::string* target, std::string def, FlagText help) {
  *target = def;
  Register({Flag{name.view(), help.view(), std::move(def), FlagKind::kString}, target});
}

void FlagSet::Multi(FlagText name, multiFlag* target, FlagText help) {
  Register({Flag{name.view(), help.view(), target->String(), FlagKind::kMulti}, target});
}

const FlagSet::Entry* FlagSet::Find(std::string_view name) const {
  auto it = std::ranges::find(entries_, name, [](const Entry& e) { return e.flag.name; });
  return it == entries_.end() ? nullptr : &*it;
}

FlagSet::Entry* FlagSet::Find(std::string_view name) {
  return const_cast<Entry*>(std::as_const(*this).Find(name));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  const Entry* entry = Find(name);
  return entry == nullptr ? nullptr : &entry->flag;
}

std::vector<const Flag*> FlagSet::Flags() const {
  std::vector<const Flag*> flags;
  flags.reserve(entries_.size());
  for (const Entry& entry : entries_) flags.push_back(&entry.flag);
  std::ranges::sort(flags, {}, &Flag::name);
  return flags;
}

std::string FlagSet::Usage() const {
  std::string usage = name_.empty() ? "Usage:\n" : fmt::format("Usage of {}:\n", name_);
  for (const Flag* flag : Flags()) usage += ListingEntry(*flag);
  return usage;
}

void FlagSet::Write(std::string_view text) const {
  if (output_ != nullptr) output_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

Error FlagSet::Failf(std::string message) {
  Write(message + "\n" + Usage());
  return Error(std::move(message));
}

Result<std::vector<std::string>> FlagSet::Parse(std::span<const std::string> args) {
  for (;;) {
    ASSIGN_OR_RETURN(bool seen, ParseOne(args));
    if (!seen) break;
  }
  return std::vector<std::string>(args.begin(), args.end());
}

Result<bool> FlagSet::ParseOne(std::span<const std::string>& args) {
  if (args.empty()) return false;
  const std::string& word = args.front();
  if (word.size() < 2 || word[0] != '-') return false;  // "-" alone is a positional word
  size_t dashes = word[1] == '-' ? 2 : 1;
  if (word == "--") {
    args = args.subspan(1);
    return false;
  }
  std::string_view name = std::string_view(word).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return std::unexpected(Failf(fmt::format("bad flag syntax: {}", word)));
  }
  args = args.subspan(1);

  std::optional<std::string_view> value;
  if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Entry* entry = Find(name);
  if (entry == nullptr) {
    if (name == "help" || name == "h") {
      Write(Usage());
      return std::unexpected(Error("flag: help requested", ErrorCode::kHelpRequested));
    }
    return std::unexpected(Failf(fmt::format("flag provided but not defined: -{}", name)));
  }

  if (entry->flag.IsBoolSwitch()) {
    if (auto ok = Assign(entry->target, value.value_or("true"), std::nullopt); !ok) {
      return std::unexpected(
          Failf(fmt::format("invalid boolean value {} for -{}: {}", Quote(*value), name,
                            DescribeValueError(ok.error()))));
    }
  } else {
    // Whatever the next word looks like, it is this flag's value.
    if (!value && !args.empty()) {
      value = args.front();
      args = args.subspan(1);
    }
    if (!value) return std::unexpected(Failf(fmt::format("flag needs an argument: -{}", name)));
    if (auto ok = Assign(entry->target, *value, entry->flag.minimum); !ok) {
      return std::unexpected(Failf(fmt::format("invalid value {} for flag -{}: {}", Quote(*value),
                                               name, DescribeValueError(ok.error()))));
    }
  }
  entry->flag.set = true;
  return true;
}

}  // namespace dovrel
