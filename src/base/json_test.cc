/*
 * Pins the JSON writer's output byte for byte: values are built in memory, encoded and compared
 * with literal text, so a change to one blank, digit or escape fails a test. Cases that must
 * succeed go through Encode, while the failing ones call MarshalPy directly to read its error.
 * Under the default style a text passes two stages, the encoder and then escapeNonASCII, so those
 * expectations show their combined effect; the last test runs the second stage alone. The tests
 * share no state and can run in any order.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace dovrel {
namespace {

// A failed encoding is recorded without ending the test, and the "<error>" returned then fails the
// caller's comparison too, so a table goes on to its next row. The message is read only when the
// check fails, because a successful result holds no error.
std::string Encode(const Json& value, const JsonStyle& style = {}) {
  Result<std::string> out = MarshalPy(value, style);
  EXPECT_TRUE(out.has_value()) << out.error().message();
  return out.value_or("<error>");
}

struct ScalarCase {
  const char* name;
  Json value;
  const char* want;
};

TEST(JsonScalars, EncodeLikeTheOutputRules) {
  // The number rows sit on both sides of each change of notation. A float is written plainly from
  // 1e-6 up to, but not including, 1e21: 1e20 gives 21 digits, 1e21 gives "1e+21". PyFloat adds
  // ".0" to whole values below 1e15 and from there matches the plain form. The smallest int64
  // comes from numeric_limits because its digits without the sign do not fit a long long literal.
  const ScalarCase cases[] = {
      {"null", Json(), "null"},
      {"true", Json(true), "true"},
      {"false", Json(false), "false"},
      {"zero int", Json(0), "0"},
      {"negative int", Json(-42), "-42"},
      {"int64 max", Json(9223372036854775807LL), "9223372036854775807"},
      {"int64 min", Json(std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {"whole float has no point", Json(2.0), "2"},
      {"float zero", Json(0.0), "0"},
      {"negative zero", Json(-0.0), "-0"},
      {"fraction", Json(3.25), "3.25"},
      {"shortest round trip", Json(0.1), "0.1"},
      {"lower plain bound", Json(1e-6), "0.000001"},
      {"below plain bound", Json(1e-7), "1e-7"},
      {"tiny negative", Json(-1.5e-10), "-1.5e-10"},
      {"upper plain bound", Json(1e20), "100000000000000000000"},
      {"at exponent bound", Json(1e21), "1e+21"},
      {"large with digits", Json(1.2345e300), "1.2345e+300"},
      {"plain uses shortest digits", Json(1.2345678901234568e20), "123456789012345680000"},
      {"pyfloat whole", Json::PyFloat(2), "2.0"},
      {"pyfloat negative whole", Json::PyFloat(-2), "-2.0"},
      {"pyfloat zero", Json::PyFloat(0), "0.0"},
      {"pyfloat fraction", Json::PyFloat(3.25), "3.25"},
      {"pyfloat at 1e15", Json::PyFloat(1e15), "1000000000000000"},
      {"pyfloat just below 1e15", Json::PyFloat(999999999999999.0), "999999999999999.0"},
      {"pyfloat tiny", Json::PyFloat(1e-7), "1e-7"},
      {"empty text", Json(""), "\"\""},
      {"absent optional", Json(std::optional<int>()), "null"},
      {"present optional", Json(std::optional<int>(7)), "7"},
  };
  for (const ScalarCase& c : cases) {
    EXPECT_EQ(Encode(c.value), c.want) << c.name;
  }
}

TEST(JsonStrings, EscapesControlsQuotesAndBackslashes) {
  const struct {
    // A std::string rather than a C string, since one row holds a NUL: its explicit length of 5
    // keeps the "x" behind it, which a const char* would lose.
    std::string in;
    const char* want;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\b\f", R"("\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"del\x7f", "\"del\x7f\""},
      {"a/b", R"("a/b")"},
      {"x<y> & z", R"("x<y> & z")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(Json(c.in)), c.want) << c.in;
  }
}

TEST(JsonStrings, NonAsciiBecomesLowerCaseEscapes) {
  EXPECT_EQ(Encode(Json("Café ☕")), R"("Caf\u00e9 \u2615")");
  EXPECT_EQ(Encode(Json("Χθες")), R"("\u03a7\u03b8\u03b5\u03c2")");
}

TEST(JsonStrings, AboveBmpBecomesSurrogatePair) {
  // 0x1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower
  // ten, 0x200, to 0xDC00, giving d83d and de00.
  EXPECT_EQ(Encode(Json("😀")), R"("\ud83d\ude00")");                 // U+1F600
  EXPECT_EQ(Encode(Json("\xf4\x8f\xbf\xbf")), R"("\udbff\udfff")");  // U+10FFFF
}

// A malformed sequence yields one replacement per byte, not one for the whole: the two bytes of
// the cut-off "\xe2\x82" give two, and decoding resumes at the "A". Some literals are split
// because a hex escape takes in all hex digits after it, so "\xff" directly before "b" would be
// read as one escape.
TEST(JsonStrings, InvalidUtf8BecomesReplacementCharacter) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},  // truncated at the end
      {"\xe2\x82"
       "A",
       R"("\ufffd\ufffdA")"},                       // truncated before ASCII
      {"\xc0\x80", R"("\ufffd\ufffd")"},            // overlong NUL
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // UTF-16 surrogate
      {"ok\xc3\xa9\x80", R"("ok\u00e9\ufffd")"},    // stray continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(Json(c.in)), c.want) << c.want;
  }
}

TEST(JsonStrings, KeepsUtf8WhenAsciiOnlyIsOff) {
  JsonStyle style;
  style.ascii_only = false;
  // The invalid byte is replaced even though the ASCII stage is skipped, because the encoder
  // itself does it; here U+FFFD appears as its three UTF-8 bytes.
  EXPECT_EQ(Encode(Json("Café \xff"), style), "\"Café \xef\xbf\xbd\"");
  // Line and paragraph separators end lines in JavaScript; they stay escaped.
  EXPECT_EQ(Encode(Json("a\u2028b\u2029"), style), R"("a\u2028b\u2029")");
}

TEST(JsonLayout, NestedContainersIndentTwoBlanksPerLevel) {
  Json inner = Json::Object();
  inner.Set("c", 1);
  Json list = Json::List();
  list.Push("x").Push(Json::Object()).Push(Json::List());
  Json root = Json::Object();
  // Keys are set out of order on purpose: the output has to come out as a, b, d, e. Empty
  // containers stay on one line at any depth, as no line break is written for them.
  root.Set("b", inner).Set("a", list).Set("e", Json::Object()).Set("d", Json());
  EXPECT_EQ(Encode(root),
            "{\n"
            "  \"a\": [\n"
            "    \"x\",\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": 1\n"
            "  },\n"
            "  \"d\": null,\n"
            "  \"e\": {}\n"
            "}");
}

TEST(JsonLayout, EmptyAndAbsentContainers) {
  EXPECT_EQ(Encode(Json::Object()), "{}");
  EXPECT_EQ(Encode(Json::List()), "[]");
  EXPECT_EQ(Encode(Json::Record()), "{}");
  Json never_filled;  // a list nobody pushed to
  EXPECT_EQ(Encode(never_filled), "null");
  // The first Push turns the null into a list.
  Json filled;
  filled.Push(1);
  EXPECT_EQ(Encode(filled), "[\n  1\n]");
}

TEST(JsonLayout, UsesTheGivenIndent) {
  Json list = Json::List();
  list.Push(Json::List().Push(true));
  JsonStyle style;
  style.indent = "\t";
  EXPECT_EQ(Encode(list, style), "[\n\t[\n\t\ttrue\n\t]\n]");
}

TEST(JsonLayout, CompactIsOneLineWithoutBlanksBetweenTokens) {
  Json inner = Json::Object();
  // The text contains a colon, commas, brackets and blanks, so compacting by stripping blanks from
  // finished output would damage it; the layout has to be decided between tokens.
  inner.Set("c", 1).Set("t", "a: b, [c]\n");
  Json list = Json::List();
  list.Push("x").Push(Json::Object()).Push(Json::List()).Push(inner);
  Json root = Json::Object();
  root.Set("b", list).Set("a", Json());
  JsonStyle style;
  style.compact = true;
  // Blanks inside texts stay; the indent is not used.
  EXPECT_EQ(Encode(root, style), R"({"a":null,"b":["x",{},[],{"c":1,"t":"a: b, [c]\n"}]})");
  style.indent = "\t";
  EXPECT_EQ(Encode(Json::List().Push(Json::List().Push(true)), style), "[[true]]");
}

TEST(JsonObject, KeysInByteOrderAndSetReplaces) {
  Json obj = Json::Object();
  // Six calls leave five keys, since the second "b" overwrites the value in place. Bytes compare
  // as unsigned: "B" is 0x42, "_" 0x5F, "a" 0x61, and "é" starts with 0xC3, so it sorts last.
  obj.Set("b", 1).Set("B", 2).Set("a", 3).Set("é", 4).Set("b", 5).Set("_", 6);
  ASSERT_EQ(obj.size(), 5u);
  EXPECT_EQ(obj.keys(), (std::vector<std::string>{"B", "_", "a", "b", "é"}));
  ASSERT_NE(obj.Find("b"), nullptr);
  EXPECT_EQ(obj.Find("b")->as_int(), 5);
  EXPECT_EQ(obj.Find("c"), nullptr);
  EXPECT_EQ(Encode(obj),
            "{\n  \"B\": 2,\n  \"_\": 6,\n  \"a\": 3,\n  \"b\": 5,\n  \"\\u00e9\": 4\n}");
}

TEST(JsonRecord, FieldsInInsertionOrder) {
  Json rec = Json::Record();
  rec.Add("zeta", 1).Add("alpha", 2).Add("mid", 3);
  EXPECT_EQ(Encode(rec), "{\n  \"zeta\": 1,\n  \"alpha\": 2,\n  \"mid\": 3\n}");
  // A record's keys are unsorted, so lookup must scan them. A binary search for "alpha" here would
  // stop at "zeta" and miss it.
  ASSERT_NE(rec.Find("alpha"), nullptr);
  EXPECT_EQ(rec.Find("alpha")->as_int(), 2);
}

// Emptiness looks at a container's size, not its contents: a list holding only 0 is kept. A record
// counts as non-empty even without fields.
TEST(JsonRecord, OmitWhenEmptyDropsOnlyEmptyValues) {
  const struct {
    const char* name;
    Json value;
    bool kept;
  } cases[] = {
      {"empty text", Json(""), false},
      {"text", Json("x"), true},
      {"zero", Json(0), false},
      {"nonzero", Json(-1), true},
      {"false", Json(false), false},
      {"true", Json(true), true},
      {"null", Json(), false},
      {"float zero", Json(0.0), false},
      {"float", Json(0.5), true},
      {"pyfloat zero", Json::PyFloat(0), false},
      {"empty list", Json::List(), false},
      {"list", Json::List().Push(0), true},
      {"empty object", Json::Object(), false},
      {"object", Json::Object().Set("k", 0), true},
      {"empty record", Json::Record(), true},
  };
  for (const auto& c : cases) {
    Json rec = Json::Record();
    rec.Add("first", 1).Add("field", c.value, Omit::kWhenEmpty).Add("last", 2);
    // The field is dropped when added, not when written, so lookup and output must agree.
    EXPECT_EQ(rec.Find("field") != nullptr, c.kept) << c.name;
    EXPECT_EQ(Encode(rec).find("\"field\"") != std::string::npos, c.kept) << c.name;
  }
  Json rec = Json::Record();
  rec.Add("kept", "", Omit::kNever);
  EXPECT_EQ(Encode(rec), "{\n  \"kept\": \"\"\n}");
}

// The escaping flag is handed down to children and covers keys as well as texts, but does not
// reach siblings: "query" keeps its "<".
TEST(JsonRecord, HtmlEscapingAppliesToTheRecordSubtreeOnly) {
  Json tags = Json::List();
  tags.Push("a&b");
  Json memory = Json::Record(HtmlEscape::kYes);
  memory.Add("title", "<b>bold</b>").Add("tags", tags).Add("<k>", 1);
  Json plain = Json::Object();
  plain.Set("memory", memory).Set("query", "x<y>&z");
  EXPECT_EQ(Encode(plain),
            "{\n"
            "  \"memory\": {\n"
            "    \"title\": \"\\u003cb\\u003ebold\\u003c/b\\u003e\",\n"
            "    \"tags\": [\n"
            "      \"a\\u0026b\"\n"
            "    ],\n"
            "    \"\\u003ck\\u003e\": 1\n"
            "  },\n"
            "  \"query\": \"x<y>&z\"\n"
            "}");
  // A plain record inside an escaping one still escapes.
  Json outer = Json::Record(HtmlEscape::kYes);
  // The inner record asks for no escaping, yet cannot switch off what its parent turned on.
  outer.Add("inner", Json::Record().Add("t", "<"));
  EXPECT_EQ(Encode(outer), "{\n  \"inner\": {\n    \"t\": \"\\u003c\"\n  }\n}");
}

TEST(JsonStyle, HtmlEverywhereEscapesPlainObjects) {
  JsonStyle style;
  style.html_everywhere = HtmlEscape::kYes;
  EXPECT_EQ(Encode(Json::Object().Set("a&", "<>"), style),
            "{\n  \"a\\u0026\": \"\\u003c\\u003e\"\n}");
}

// Both float kinds give the same message because finiteness is checked before the notation is
// chosen. A failure in a nested value is passed up through each container, and no partial text is
// returned.
TEST(JsonErrors, NonFiniteFloatsFail) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Json value;
    const char* want;
  } cases[] = {
      {Json(std::nan("")), "json: unsupported value: NaN"},
      {Json(inf), "json: unsupported value: +Inf"},
      {Json(-inf), "json: unsupported value: -Inf"},
      {Json::PyFloat(std::nan("")), "json: unsupported value: NaN"},
      {Json::PyFloat(-inf), "json: unsupported value: -Inf"},
      // Deep inside a container the whole encoding still fails.
      {Json::List().Push(Json::Object().Set("x", Json(inf))), "json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    Result<std::string> out = MarshalPy(c.value);
    ASSERT_FALSE(out.has_value()) << c.want;
    EXPECT_EQ(out.error().message(), c.want);
  }
}

TEST(JsonEscapeNonAscii, EscapesOnlyNonAscii) {
  // The input is already JSON, so its backslash and "n" are two ASCII characters that pass through
  // unchanged, and no quotes are added.
  EXPECT_EQ(escapeNonASCII(R"({"t": "Café \n"})"), R"({"t": "Caf\u00e9 \n"})");
  EXPECT_EQ(escapeNonASCII("𝄞"), R"(\ud834\udd1e)");  // U+1D11E
  EXPECT_EQ(escapeNonASCII("\xff\xfe"), R"(\ufffd\ufffd)");
  EXPECT_EQ(escapeNonASCII(""), "");
}

}  // namespace
}  // namespace dovrel
