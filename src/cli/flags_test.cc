/*
 * Checks FlagSet from the outside: register flags, parse a list of words, then compare the bound
 * variables, the leftover words, the returned error and the text written to the stream. Most tests
 * go through one fixture that owns the output stream, the target variables and the set bound to
 * them, built afresh for each case so no parsed value carries over. Tables of cases drive the
 * parameterized tests, one table each for successful parses, accepted and refused numbers, error
 * messages, help requests and listing entries. The listing's exact text is pinned by the last
 * tests, so the error and help tests can take Usage() as their expected output.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace dovrel {
namespace {

using Words = std::vector<std::string>;

// A flag set like a command's: a switch, an integer, a float, a text and a
// repeatable flag, bound to the fields of one record.
struct Harness {
  // The stream and the targets are declared before `set`, which holds pointers to them. Members
  // are destroyed in reverse order, so the set goes first and its targets outlive it, as
  // registration requires.
  std::ostringstream out;
  bool json = false;
  bool pin = false;
  // Starts at 0 while its flag's default is 10, so a test can tell that registration itself wrote
  // the default. `x` and `scope` differ from their defaults in the same way.
  int64_t n = 0;
  double x = 0;
  std::string scope;
  multiFlag ref;
  // The name ends up in the listing's heading, "Usage of recall:", which the help test looks for.
  FlagSet set{"recall", &out};

  // The registration order is deliberately not the byte order of the names; FlagsComeInByteOrder
  // relies on that difference.
  Harness() {
    set.Bool("json", &json, false, "machine-readable JSON output");
    set.Bool("pin", &pin, false, "");
    set.Int("n", &n, 10, "");
    set.Float("x", &x, 2.5, "");
    set.String("scope", &scope, "global", "");
    set.Multi("ref", &ref, "repeatable");
  }

  // Taking a vector lets a test pass a plain braced list of words, which does not convert to the
  // span that FlagSet::Parse expects.
  Result<Words> Parse(const Words& args) { return set.Parse(args); }
};

// --- Successful parses -----------------------------------------------------

struct ParseCase {
  Words args;
  Words rest;  // the words Parse leaves for the caller
  // The defaults from here on repeat those the Harness registers, so a case names just the fields
  // it changes and the rest are checked as untouched. Changing a default in the Harness means
  // changing it here too.
  int64_t n = 10;
  std::string scope = "global";
  bool pin = false;
  Words refs = {};
};

class FlagParseTest : public testing::TestWithParam<ParseCase> {};

// Compares every field on each case, so a word stored in the wrong target shows up as well as a
// word that was not stored.
TEST_P(FlagParseTest, StoresValuesAndReturnsRest) {
  const ParseCase& c = GetParam();
  Harness h;
  Result<Words> rest = h.Parse(c.args);
  // Must be an ASSERT: the next line dereferences the result, which holds no words when parsing
  // failed. The message shows the parse error instead.
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  EXPECT_EQ(*rest, c.rest);
  EXPECT_EQ(h.n, c.n);
  EXPECT_EQ(h.scope, c.scope);
  EXPECT_EQ(h.pin, c.pin);
  EXPECT_EQ(h.ref.values, c.refs);
  EXPECT_EQ(h.out.str(), "");  // nothing is written on success
}

// Two traces. "--scope=a=b" splits at the first "=", giving the name "scope" and the value "a=b".
// In "-n 3 deploy key --scope infra", n becomes 3 and "deploy" stops the parse, so "--scope infra"
// is returned unread and scope stays "global". In "--scope --" the "--" is consumed as a value and
// does not end the flags.
INSTANTIATE_TEST_SUITE_P(
    Flag, FlagParseTest,
    testing::Values(
        ParseCase{.args = {}, .rest = {}},  //
        ParseCase{.args = {"-n", "3"}, .rest = {}, .n = 3},
        ParseCase{.args = {"--n", "3"}, .rest = {}, .n = 3},
        ParseCase{.args = {"-n=3"}, .rest = {}, .n = 3},
        ParseCase{.args = {"--n=3"}, .rest = {}, .n = 3},
        ParseCase{.args = {"-n", "1", "--n", "2"}, .rest = {}, .n = 2},  // last one wins
        // The next word is the value whatever it looks like.
        ParseCase{.args = {"--scope", "-x"}, .rest = {}, .scope = "-x"},
        ParseCase{.args = {"--scope", "--"}, .rest = {}, .scope = "--"},
        ParseCase{.args = {"-scope", "-"}, .rest = {}, .scope = "-"},
        ParseCase{.args = {"-n", "-4"}, .rest = {}, .n = -4},
        ParseCase{.args = {"--scope="}, .rest = {}, .scope = ""},
        ParseCase{.args = {"--scope=a=b"}, .rest = {}, .scope = "a=b"},
        ParseCase{.args = {"-pin"}, .rest = {}, .pin = true},
        ParseCase{.args = {"--pin=T"}, .rest = {}, .pin = true},
        ParseCase{.args = {"--pin", "--pin=false"}, .rest = {}, .pin = false},
        // A switch never takes the next word.
        ParseCase{.args = {"-pin", "false"}, .rest = {"false"}, .pin = true},
        ParseCase{
            .args = {"--ref", "a", "-ref=b", "--ref", ""}, .rest = {}, .refs = {"a", "b", ""}},
        // Parsing stops at the first word that is not a flag.
        ParseCase{.args = {"deploy", "-n", "3"}, .rest = {"deploy", "-n", "3"}},
        ParseCase{.args = {"-n", "3", "deploy", "key", "--scope", "infra"},
                  .rest = {"deploy", "key", "--scope", "infra"},
                  .n = 3},
        ParseCase{.args = {"-", "-n", "3"}, .rest = {"-", "-n", "3"}},
        ParseCase{.args = {"x"}, .rest = {"x"}},
        // "--" is consumed and ends the flags.
        ParseCase{.args = {"--"}, .rest = {}},  //
        ParseCase{.args = {"--", "-x"}, .rest = {"-x"}},
        ParseCase{.args = {"-n", "3", "--", "--scope", "x"}, .rest = {"--scope", "x"}, .n = 3},
        ParseCase{.args = {"--", "--"}, .rest = {"--"}}));

// IfGiven depends on this mark: it must tell "-n 10" from no "-n" at all, although n is 10 in both
// cases. The mark therefore cannot come from comparing the value with the default.
TEST(FlagSetTest, RecordsWhichFlagsWereGiven) {
  Harness h;
  ASSERT_TRUE(h.Parse({"-n", "10", "--pin=false"}).has_value());
  EXPECT_TRUE(h.set.Lookup("n")->set);  // given, even with its default value
  EXPECT_TRUE(h.set.Lookup("pin")->set);
  EXPECT_FALSE(h.set.Lookup("scope")->set);
  EXPECT_FALSE(h.set.Lookup("json")->set);
  // An unknown name yields nullptr rather than an error, which IfGiven treats like a flag that was
  // not given.
  EXPECT_EQ(h.set.Lookup("nope"), nullptr);
}

// No Parse call here: the variables must hold their defaults as soon as the flags are registered,
// since a command reads them the same way whether or not a flag was given.
TEST(FlagSetTest, RegistrationSetsDefaults) {
  Harness h;
  EXPECT_EQ(h.n, 10);
  EXPECT_EQ(h.x, 2.5);
  EXPECT_EQ(h.scope, "global");
  EXPECT_FALSE(h.pin);
  EXPECT_EQ(h.set.Lookup("x")->default_text, "2.5");
  EXPECT_EQ(h.set.Lookup("n")->default_text, "10");
  EXPECT_EQ(h.set.Lookup("pin")->default_text, "false");
}

// A set keeps names and help texts without copying them: a text that could
// be a temporary must not reach it unnoticed.
static_assert(std::is_convertible_v<const char*, FlagText>);
// A std::string may be a temporary that dies before the set does, leaving the kept view dangling.
// Adding an implicit constructor for it would break the build here.
static_assert(!std::is_convertible_v<std::string, FlagText>);
// A view says nothing about how long its text lives, so the caller has to vouch for it by writing
// FlagText::Kept.
static_assert(!std::is_convertible_v<std::string_view, FlagText>);

// Registered as json, pin, n, x, scope, ref, so a set that returned plain registration order would
// fail.
TEST(FlagSetTest, FlagsComeInByteOrder) {
  Harness h;
  std::vector<std::string> names;
  for (const Flag* flag : h.set.Flags()) names.emplace_back(flag->name);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(names, (Words{"json", "n", "pin", "ref", "scope", "x"}));
}

// "abc" would be refused by the integer flag, so the successful parse shows that the text flag
// took over the name. The old target keeps the 10 written by its own registration, and the count
// of 6 shows that the entry was replaced, not added beside the first.
TEST(FlagSetTest, RegisteringANameAgainReplacesTheFlag) {
  Harness h;
  std::string text;
  h.set.String("n", &text, "", "now a text");
  ASSERT_TRUE(h.Parse({"-n", "abc"}).has_value());
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(h.n, 10);
  EXPECT_EQ(h.set.Flags().size(), 6u);
  EXPECT_EQ(h.set.Lookup("n")->kind, FlagKind::kString);
}

// With "h" registered, "-h" sets the variable and parses successfully; the empty output shows that
// no listing was written.
TEST(FlagSetTest, RegisteredHelpFlagIsAnOrdinaryFlag) {
  Harness h;
  bool help = false;
  h.set.Bool("h", &help, false, "");
  ASSERT_TRUE(h.Parse({"-h"}).has_value());
  EXPECT_TRUE(help);
  EXPECT_EQ(h.out.str(), "");
}

TEST(FlagMultiTest, TextFormJoinsWithCommas) {
  EXPECT_EQ(multiFlag{}.String(), "");
  EXPECT_EQ(multiFlag{{"a"}}.String(), "a");
  // Values are joined as they are, without quoting: a comma inside "b,c" looks like a separator,
  // and the empty last value leaves a trailing comma. The joined text therefore cannot be split
  // back into the values.
  EXPECT_EQ((multiFlag{{"a", "b,c", ""}}.String()), "a,b,c,");
}

TEST(FlagMultiTest, AppendsToValuesAlreadyHeld) {
  std::ostringstream out;
  // The value has to be there before Multi is called, because registration takes the default text
  // from what the target holds.
  multiFlag refs{{"seed"}};
  FlagSet set("remember", &out);
  set.Multi("ref", &refs, "");
  EXPECT_EQ(set.Lookup("ref")->default_text, "seed");
  ASSERT_TRUE(set.Parse(Words{"--ref", "one", "--ref=two"}).has_value());
  // "seed" stays in front: given values are added to the default, unlike the other kinds, where a
  // given value replaces it.
  EXPECT_EQ(refs.values, (Words{"seed", "one", "two"}));
  EXPECT_EQ(refs.String(), "seed,one,two");
}

// --- Integer values --------------------------------------------------------

struct IntCase {
  // Passed as the word after "-n", so a text such as "-0x10" also exercises a value that begins
  // with a dash.
  std::string text;
  int64_t want;
};

class FlagIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(FlagIntTest, Accepts) {
  Harness h;
  ASSERT_TRUE(h.Parse({"-n", GetParam().text}).has_value()) << h.out.str();
  EXPECT_EQ(h.n, GetParam().want);
}

// The prefix picks the base: "0x1F" is 1*16+15 = 31, "0b101" is 5, and a bare leading zero means
// octal, so "017" is 1*8+7 = 15. The last cases sit on both ends of int64_t: a magnitude of 2^63
// fits only with a minus sign.
INSTANTIATE_TEST_SUITE_P(
    Flag, FlagIntTest,
    testing::Values(IntCase{"0", 0}, IntCase{"-0", 0}, IntCase{"42", 42}, IntCase{"+7", 7},
                    IntCase{"0x1F", 31}, IntCase{"0X1f", 31}, IntCase{"-0x10", -16},
                    IntCase{"0o17", 15}, IntCase{"0O17", 15}, IntCase{"017", 15},
                    IntCase{"0b101", 5}, IntCase{"0B11", 3},
                    IntCase{"1_000", 1000},  // separators between decimal digits
                    IntCase{"0x_1F", 31},    // after a base prefix
                    IntCase{"0_17", 15},     // after the octal "0"
                    IntCase{"0b1_0_1", 5},   //
                    IntCase{"9223372036854775807", std::numeric_limits<int64_t>::max()},
                    IntCase{"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                    IntCase{"0x7fffffffffffffff", std::numeric_limits<int64_t>::max()},
                    IntCase{"-0x8000000000000000", std::numeric_limits<int64_t>::min()}));

// --- Float values ----------------------------------------------------------

struct FlagFloatCase {
  std::string text;
  double want;
};

class FlagFloatTest : public testing::TestWithParam<FlagFloatCase> {};

TEST_P(FlagFloatTest, Accepts) {
  Harness h;
  ASSERT_TRUE(h.Parse({"-x", GetParam().text}).has_value()) << h.out.str();
  double want = GetParam().want;
  // NaN compares unequal to everything, itself included, so it needs its own check.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(h.x)) << h.x;
  } else {
    EXPECT_EQ(h.x, want);
    // -0.0 == 0.0 is true, so the comparison above cannot see a lost sign. The cases "-0" and
    // "-1e-400" need this line.
    EXPECT_EQ(std::signbit(h.x), std::signbit(want));
  }
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Leading zeros do not mean octal here, unlike for integers: "007.5" is 7.5. In hexadecimal the
// "p" exponent is a power of two, so "0x1.8p1" is 1.5*2 = 3. A zero mantissa gives 0 however large
// the exponent, as in "0e99999".
INSTANTIATE_TEST_SUITE_P(
    Flag, FlagFloatTest,
    testing::Values(
        FlagFloatCase{"0", 0}, FlagFloatCase{"-0", -0.0}, FlagFloatCase{"2", 2}, FlagFloatCase{"0.25", 0.25},
        FlagFloatCase{".5", 0.5}, FlagFloatCase{"5.", 5}, FlagFloatCase{"+1.5", 1.5}, FlagFloatCase{"-1e3", -1000},
        FlagFloatCase{"1E-2", 0.01}, FlagFloatCase{"2.5e+1", 25}, FlagFloatCase{"007.5", 7.5},
        FlagFloatCase{"1_000.5", 1000.5}, FlagFloatCase{"0x1.8p1", 3}, FlagFloatCase{"0X.8P0", 0.5},
        FlagFloatCase{"inf", kInfinity}, FlagFloatCase{"+Inf", kInfinity}, FlagFloatCase{"-infinity", -kInfinity},
        FlagFloatCase{"INFINITY", kInfinity}, FlagFloatCase{"NaN", std::nan("")}, FlagFloatCase{"nan", std::nan("")},
        // Underflow quietly gives zero; subnormals survive.
        FlagFloatCase{"1e-400", 0}, FlagFloatCase{"-1e-400", -0.0}, FlagFloatCase{"1e-99999999999", 0},
        FlagFloatCase{"0e99999", 0}, FlagFloatCase{"4.9e-324", std::numeric_limits<double>::denorm_min()},
        FlagFloatCase{"1.7976931348623157e308", std::numeric_limits<double>::max()}));

// --- Refused words and values ----------------------------------------------

struct ErrorCase {
  // The tests below use this record in two ways. FlagErrorTest parses `args` as a whole command
  // line and expects `message` in full; the integer and float tests read one value text from
  // `args` and take `message` as the reason at the end.
  Words args;
  std::string message;
};

class FlagErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(FlagErrorTest, WritesMessageAndListing) {
  Harness h;
  Result<Words> rest = h.Parse(GetParam().args);
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().message(), GetParam().message);
  // A help request has its own code, so this check keeps a real mistake distinguishable from
  // someone asking for the listing.
  EXPECT_EQ(rest.error().code(), ErrorCode::kGeneric);
  // Compares the whole output, so a message written twice, or a listing placed before it, fails
  // the test.
  EXPECT_EQ(h.out.str(), GetParam().message + "\n" + h.set.Usage());
}

// Messages name the flag with one dash and without its value, however it was typed: "--zzz=1" is
// reported as "-zzz". Names are case-sensitive, so "-Scope" is unknown. In the raw strings, \t and
// \xff are literal backslash sequences: the message is expected to show the tab and the byte 0xff
// escaped, which keeps it on one line.
INSTANTIATE_TEST_SUITE_P(
    Flag, FlagErrorTest,
    testing::Values(
        ErrorCase{{"-zzz"}, "flag provided but not defined: -zzz"},
        ErrorCase{{"--zzz=1"}, "flag provided but not defined: -zzz"},
        ErrorCase{{"-n", "3", "-y"}, "flag provided but not defined: -y"},
        ErrorCase{{"-Scope", "x"}, "flag provided but not defined: -Scope"},
        ErrorCase{{"---x"}, "bad flag syntax: ---x"}, ErrorCase{{"-=x"}, "bad flag syntax: -=x"},
        ErrorCase{{"--=x"}, "bad flag syntax: --=x"},
        ErrorCase{{"-n"}, "flag needs an argument: -n"},
        ErrorCase{{"--scope"}, "flag needs an argument: -scope"},
        ErrorCase{{"--ref"}, "flag needs an argument: -ref"},
        ErrorCase{{"--pin=yes"}, R"(invalid boolean value "yes" for -pin: parse error)"},
        ErrorCase{{"--pin="}, R"(invalid boolean value "" for -pin: parse error)"},
        ErrorCase{{"--pin=tRUE"}, R"(invalid boolean value "tRUE" for -pin: parse error)"},
        ErrorCase{{"-n", "abc"}, R"(invalid value "abc" for flag -n: parse error)"},
        ErrorCase{{"-n", "\t1\xff"}, R"(invalid value "\t1\xff" for flag -n: parse error)"},
        ErrorCase{{"-x", "1e400"}, R"(invalid value "1e400" for flag -x: value out of range)"}));

// Integer texts that the flag refuses, with the reason the message ends in.
class FlagIntErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(FlagIntErrorTest, Refuses) {
  Harness h;
  const std::string& text = GetParam().args.front();
  Result<Words> rest = h.Parse({"-n", text});
  ASSERT_FALSE(rest.has_value()) << text;
  // The text is pasted in unescaped, which works because no case holds a character that the
  // message would escape. A case with a tab would need its escaped form here.
  EXPECT_EQ(rest.error().message(),
            "invalid value \"" + text + "\" for flag -n: " + GetParam().message);
  EXPECT_EQ(h.n, 10);  // a refused value leaves the default in place
}

// The first two cases lie one past either end of int64_t. 18446744073709551616 and
// 0x10000000000000000 are both 2^64, which would wrap to 0 in an unchecked 64-bit sum. "08" fails
// because the leading zero selects octal, which has no digit 8. "_1" and "1__0" fail because a
// separator must stand singly after a digit or a base prefix.
INSTANTIATE_TEST_SUITE_P(
    Flag, FlagIntErrorTest,
    testing::Values(ErrorCase{{"9223372036854775808"}, "value out of range"},
                    ErrorCase{{"-9223372036854775809"}, "value out of range"},
                    ErrorCase{{"18446744073709551616"}, "value out of range"},
                    ErrorCase{{"0x10000000000000000"}, "value out of range"},
                    // The overflow is seen before the stray letter.
                    ErrorCase{{"99999999999999999999x"}, "value out of range"},
                    ErrorCase{{""}, "parse error"}, ErrorCase{{"-"}, "parse error"},
                    ErrorCase{{"abc"}, "parse error"}, ErrorCase{{"12a"}, "parse error"},
                    ErrorCase{{"08"}, "parse error"}, ErrorCase{{"0x"}, "parse error"},
                    ErrorCase{{"0xg"}, "parse error"}, ErrorCase{{"0b2"}, "parse error"},
                    ErrorCase{{"0o8"}, "parse error"}, ErrorCase{{"1.5"}, "parse error"},
                    ErrorCase{{"1e3"}, "parse error"}, ErrorCase{{"--1"}, "parse error"},
                    ErrorCase{{"+-1"}, "parse error"}, ErrorCase{{" 1"}, "parse error"},
                    ErrorCase{{"1 "}, "parse error"}, ErrorCase{{"1_"}, "parse error"},
                    ErrorCase{{"_1"}, "parse error"}, ErrorCase{{"1__0"}, "parse error"},
                    ErrorCase{{"0x_"}, "parse error"}, ErrorCase{{"-_1"}, "parse error"}));

class FlagFloatErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(FlagFloatErrorTest, Refuses) {
  Harness h;
  const std::string& text = GetParam().args.front();
  Result<Words> rest = h.Parse({"-x", text});
  ASSERT_FALSE(rest.has_value()) << text;
  EXPECT_EQ(rest.error().message(),
            "invalid value \"" + text + "\" for flag -x: " + GetParam().message);
}

// Overflow is refused, while the underflow cases among the accepted texts give zero.
// 1.7976931348623159e308 is just above the largest double and would round to infinity. The long
// hexadecimal case reaches 2^1096, beyond the limit of 2^1024, though its written exponent is
// negative. A sign is accepted before "inf" but not before "nan".
INSTANTIATE_TEST_SUITE_P(
    Flag, FlagFloatErrorTest,
    testing::Values(ErrorCase{{"1e400"}, "value out of range"},
                    ErrorCase{{"-1e400"}, "value out of range"},
                    ErrorCase{{"1.7976931348623159e308"}, "value out of range"},
                    ErrorCase{{"1e99999999999"}, "value out of range"},
                    ErrorCase{{"0x1p2000"}, "value out of range"},
                    // 16^399 * 2^-500 = 2^1096: many hex digits outweigh the exponent.
                    ErrorCase{{"0x1" + std::string(399, '0') + "p-500"}, "value out of range"},
                    ErrorCase{{""}, "parse error"}, ErrorCase{{"."}, "parse error"},
                    ErrorCase{{"-"}, "parse error"}, ErrorCase{{"e5"}, "parse error"},
                    ErrorCase{{"1e"}, "parse error"}, ErrorCase{{"1e+"}, "parse error"},
                    ErrorCase{{"1.5x"}, "parse error"}, ErrorCase{{"1.2.3"}, "parse error"},
                    ErrorCase{{" 1"}, "parse error"}, ErrorCase{{"1 "}, "parse error"},
                    ErrorCase{{"1,5"}, "parse error"}, ErrorCase{{"infin"}, "parse error"},
                    ErrorCase{{"infinityx"}, "parse error"}, ErrorCase{{"+nan"}, "parse error"},
                    ErrorCase{{"0x1.8"}, "parse error"},  // hexadecimal needs "p"
                    ErrorCase{{"1__0"}, "parse error"}, ErrorCase{{"_1"}, "parse error"},
                    ErrorCase{{"1_.5"}, "parse error"}, ErrorCase{{"1e5_"}, "parse error"}));

// A null stream silences the message and the listing, and the caller still gets the full error
// text.
TEST(FlagSetTest, ErrorsWithoutOutputStreamAreStillReturned) {
  int64_t n = 0;
  FlagSet set("get", nullptr);
  set.Int("n", &n, 0, "");
  Result<Words> rest = set.Parse(Words{"-n"});
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().message(), "flag needs an argument: -n");
}

// A flag with a smallest value refuses a given value below it as out of
// range, keeps the default it was registered with, and accepts the bound.
TEST(FlagSetTest, IntAtLeastRefusesValuesBelowItsMinimum) {
  struct Case {
    std::string text;
    std::optional<int64_t> accepted;  // nullopt: refused as out of range
  };
  // 1 is the bound itself and must pass. The smallest int64_t parses as an integer, so its refusal
  // comes from the minimum and not from the range of the type.
  for (const Case& c : {Case{"1", 1}, Case{"2500", 2500}, Case{"0", std::nullopt},
                        Case{"-5", std::nullopt}, Case{"-9223372036854775808", std::nullopt}}) {
    // Adds the case's text to failure messages, which would otherwise not say which round of the
    // loop failed.
    SCOPED_TRACE(c.text);
    int64_t budget = 0;
    std::ostringstream out;
    FlagSet set("recall", &out);
    // The default 0 lies below the minimum 1 on purpose: registration accepts it, while "--budget
    // 0" on the command line is refused.
    set.IntAtLeast("budget", &budget, 0, 1, "");
    Result<Words> rest = set.Parse(Words{"--budget", c.text});
    if (c.accepted) {
      ASSERT_TRUE(rest.has_value()) << rest.error().message();
      EXPECT_EQ(budget, *c.accepted);
      // Skips the refusal checks below, which hold only for cases without an accepted value.
      continue;
    }
    ASSERT_FALSE(rest.has_value());
    EXPECT_EQ(rest.error().message(),
              "invalid value \"" + c.text + "\" for flag -budget: value out of range");
    EXPECT_EQ(budget, 0);
    EXPECT_TRUE(out.str().find("Usage of recall:") != std::string::npos) << out.str();
  }
}

// --- Help ------------------------------------------------------------------

class FlagHelpTest : public testing::TestWithParam<Words> {};

// The output must equal the listing exactly, so the "flag: help requested" text appears in the
// returned error alone.
TEST_P(FlagHelpTest, WritesOnlyTheListing) {
  Harness h;
  Result<Words> rest = h.Parse(GetParam());
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().message(), "flag: help requested");
  EXPECT_TRUE(rest.error().Is(ErrorCode::kHelpRequested));
  EXPECT_EQ(h.out.str(), h.set.Usage());
  EXPECT_TRUE(h.out.str().starts_with("Usage of recall:\n"));
}

// "-help=1" counts as a request despite its value. In "-n 3 --help -zzz" the request ends the
// parse before the undefined "-zzz" is reached, so it is not reported.
INSTANTIATE_TEST_SUITE_P(Flag, FlagHelpTest,
                         testing::Values(Words{"-h"}, Words{"--h"}, Words{"-help"}, Words{"--help"},
                                         Words{"-help=1"}, Words{"-n", "3", "--help", "-zzz"}));

// --- Listing ---------------------------------------------------------------

TEST(FlagListingTest, MixOfKinds) {
  bool json = false, a = true, v = false;
  int64_t n = 0, k = 0;
  double w = 0, min = 0;
  std::string scope, title;
  multiFlag ref;
  // No stream is needed, since Usage() returns its text and nothing is parsed.
  FlagSet set("recall", nullptr);
  set.Bool("json", &json, false, "machine-readable JSON output");
  set.Int("n", &n, 20, "");
  set.String("scope", &scope, "global", "limit to this scope");
  set.Bool("v", &v, false, "verbose");
  set.Bool("a", &a, true, "");
  set.Float("min", &min, 0, "");
  set.Float("w", &w, 2.5, "weight");
  set.Multi("ref", &ref, "repeatable");
  set.String("title", &title, "", "line one\nline two");
  set.Int("k", &k, 0, "count");
  // "-a" and "-v" are one-letter switches, so their text follows on the same line; "-k" is one
  // letter too but takes a value, so its text moves to the next. Defaults of 0, false and "" are
  // left out, and only text defaults are quoted. An empty help text still leaves the tab, and the
  // second line of the title's help gets the same indent as the first.
  EXPECT_EQ(set.Usage(),
            "Usage of recall:\n"
            "  -a\t (default true)\n"
            "  -json\n    \tmachine-readable JSON output\n"
            "  -k int\n    \tcount\n"
            "  -min float\n    \t\n"
            "  -n int\n    \t (default 20)\n"
            "  -ref value\n    \trepeatable\n"
            "  -scope string\n    \tlimit to this scope (default \"global\")\n"
            "  -title string\n    \tline one\n    \tline two\n"
            "  -v\tverbose\n"
            "  -w float\n    \tweight (default 2.5)\n");
}

// One flag's entry, for the rules about defaults and value names.
struct Targets {
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::string s;
  multiFlag m;
};

struct EntryCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything; each gets the
  // set and its targets as parameters when the test runs.
  void (*add)(FlagSet&, Targets&);
  std::string want;
};

class FlagListingEntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(FlagListingEntryTest, Entry) {
  // Declared before the set so that the variables outlive the flags bound to them.
  Targets t;
  // An empty name gives the short heading "Usage:", which the comparison puts in front of each
  // case's entry.
  FlagSet set("", nullptr);
  GetParam().add(set, t);
  EXPECT_EQ(set.Usage(), "Usage:\n" + GetParam().want) << GetParam().what;
}

// A back-quoted word in the help text replaces the kind's name and loses its quotes: "read `file`
// from disk" lists as "-in file". On a switch it adds a name where none is normally shown, and the
// help then goes on the next line even for the one-letter "-q". A single back quote has no partner
// and stays in the text.
INSTANTIATE_TEST_SUITE_P(
    Flag, FlagListingEntryTest,
    testing::Values(
        EntryCase{"negative int default",
                  [](FlagSet& set, Targets& v) { set.Int("i", &v.i, -3, ""); },
                  "  -i int\n    \t (default -3)\n"},
        EntryCase{"zero float default",
                  [](FlagSet& set, Targets& v) { set.Float("f", &v.f, 0, ""); },
                  "  -f float\n    \t\n"},
        EntryCase{"text default is quoted",
                  [](FlagSet& set, Targets& v) { set.String("s", &v.s, "a\"b\tc", ""); },
                  "  -s string\n    \t (default \"a\\\"b\\tc\")\n"},
        EntryCase{"empty text default",
                  [](FlagSet& set, Targets& v) { set.String("s", &v.s, "", "text"); },
                  "  -s string\n    \ttext\n"},
        EntryCase{"repeatable flag holding values",
                  [](FlagSet& set, Targets& v) {
                    // Filled before registering, so that "a,b" becomes the default shown in the
                    // listing, without the quotes a text flag gets.
                    v.m.values = {"a", "b"};
                    set.Multi("m", &v.m, "");
                  },
                  "  -m value\n    \t (default a,b)\n"},
        EntryCase{
            "back-quoted value name",
            [](FlagSet& set, Targets& v) { set.String("in", &v.s, "", "read `file` from disk"); },
            "  -in file\n    \tread file from disk\n"},
        EntryCase{"back-quoted name on a switch",
                  [](FlagSet& set, Targets& v) { set.Bool("q", &v.b, false, "use `mode` here"); },
                  "  -q mode\n    \tuse mode here\n"},
        EntryCase{"lone back quote",
                  [](FlagSet& set, Targets& v) { set.Int("i", &v.i, 0, "a ` b"); },
                  "  -i int\n    \ta ` b\n"},
        EntryCase{"two-letter switch",
                  [](FlagSet& set, Targets& v) { set.Bool("ab", &v.b, false, "x"); },
                  "  -ab\n    \tx\n"}));

}  // namespace
}  // namespace dovrel
