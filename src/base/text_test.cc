/*
 * Compares the text helpers with tables of inputs and exact outputs, byte for byte. The quoting
 * and trimming functions run as parameterised suites that share one case type, so each row is a
 * test of its own. Splitting, joining, field splitting and number parsing loop over local tables,
 * or list their checks, inside single tests. Many inputs are raw UTF-8 bytes, valid and broken,
 * because the helpers must tell a real character from a stray byte.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dovrel {
namespace {

using namespace std::string_literals;

// Both members are std::string so that a row can hold a NUL. A plain literal converts through
// const char* and would stop at the first NUL, which is why such rows carry the s suffix.
struct TextCase {
  std::string input;
  std::string want;
};

// The body is empty, but the type matters: cases are bound to a fixture, so each function under
// test needs its own class to keep its table apart from the others.
class TextReprTest : public testing::TestWithParam<TextCase> {};

// For the input \'" both kinds of quote are present, so the wrapper is an apostrophe: the
// backslash doubles, the apostrophe gains a backslash and the double quote stays, giving '\\\'"'.
TEST_P(TextReprTest, Quotes) { EXPECT_EQ(Repr(GetParam().input), GetParam().want); }

// The bytes C2 9B are one C1 control, U+009B, and come out as the single escape \x9b, while C3 A9
// is a printable letter and passes through. Test names end in the row's index, so a row inserted
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Text, TextReprTest,
    testing::Values(TextCase{"abc", "'abc'"},                    //
                    TextCase{"", "''"},                          //
                    TextCase{"it's", "\"it's\""},                // apostrophe only
                    TextCase{"\"x\" it's", "'\"x\" it\\'s'"},    // both kinds of quote
                    TextCase{"say \"hi\"", "'say \"hi\"'"},      // double quote only
                    TextCase{"back\\slash", "'back\\\\slash'"},  //
                    TextCase{"it's a\\b", "\"it's a\\b\""},      // no escaping in double quotes
                    TextCase{"\\'\"", "'\\\\\\'\"'"},            // backslash doubled first
                    TextCase{"infra:db", "'infra:db'"},
                    // Controls are escaped, so a quoted value cannot drive a terminal.
                    TextCase{"a\x1b[2J\tb\nc\rd", "'a\\x1b[2J\\tb\\nc\\rd'"},
                    TextCase{"it's\x7f\xc2\x9b", "\"it's\\x7f\\x9b\""},
                    TextCase{"nul\0"s, "'nul\\x00'"}, TextCase{"caf\xc3\xa9", "'caf\xc3\xa9'"}));

class TextQuoteTest : public testing::TestWithParam<TextCase> {};

// Unlike Repr, Quote has one wrapper whatever the text holds, so an apostrophe needs no escape and
// a double quote needs one each time.
TEST_P(TextQuoteTest, Escapes) { EXPECT_EQ(Quote(GetParam().input), GetParam().want); }

// The last rows separate a genuine U+FFFD, three bytes long and kept, from bytes that fail to
// decode, which are shown one by one as \xNN. In "a\xe2\x82z" the sequence breaks off at z, so two
// bytes are escaped and z survives.
INSTANTIATE_TEST_SUITE_P(
    Text, TextQuoteTest,
    testing::Values(TextCase{"", R"("")"},                              //
                    TextCase{"plain text", R"("plain text")"},          //
                    TextCase{"a\"b\\c", R"("a\"b\\c")"},                //
                    TextCase{"'", R"("'")"},                            // apostrophe kept
                    TextCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},  //
                    TextCase{"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},      //
                    TextCase{"a\0b"s, R"("a\x00b")"},                   //
                    TextCase{"caf\xc3\xa9", "\"caf\xc3\xa9\""},         // é kept
                    TextCase{"e\xcc\x81", "\"e\xcc\x81\""},             // combining mark kept
                    TextCase{"\xc2\xa0", R"("\u00a0")"},                // no-break space
                    TextCase{"\xc2\x85", R"("\u0085")"},                // NEL, a C1 control
                    TextCase{"\xc2\xad", R"("\u00ad")"},                // soft hyphen (format)
                    TextCase{"\xe2\x80\x8b", R"("\u200b")"},            // zero-width space
                    TextCase{"\xe2\x80\xa8", R"("\u2028")"},            // line separator
                    TextCase{"\xee\x80\x80", R"("\ue000")"},            // private use
                    TextCase{"\xcd\xb8", R"("\u0378")"},                // unassigned
                    TextCase{"\xf3\xb0\x80\x80", R"("\U000f0000")"},    // supplementary private use
                    TextCase{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji kept
                    TextCase{"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},   // a real U+FFFD is printable
                    TextCase{"\xff", R"("\xff")"},                  //
                    TextCase{"a\xe2\x82z", R"("a\xe2\x82z")"},      // truncated sequence
                    TextCase{"\xc0\x80", R"("\xc0\x80")"},          // overlong NUL
                    TextCase{"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
                    TextCase{"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"}));  // beyond U+10FFFF

class TextTrimSpaceTest : public testing::TestWithParam<TextCase> {};

// TrimSpace returns a view into its argument; the parameter outlives the comparison, so the view
// stays valid.
TEST_P(TextTrimSpaceTest, Trims) { EXPECT_EQ(TrimSpace(GetParam().input), GetParam().want); }

// In "\xc2 " the lone lead byte must not swallow the blank after it: the blank is still trimmed
// and the byte remains.
INSTANTIATE_TEST_SUITE_P(
    Text, TextTrimSpaceTest,
    testing::Values(TextCase{"", ""},                            //
                    TextCase{" \t\n\v\f\r", ""},                 //
                    TextCase{"  a b \n", "a b"},                 // inner blank kept
                    TextCase{"\xc2\xa0x\xe3\x80\x80", "x"},      // NBSP, ideographic space
                    TextCase{"\xc2\x85y\xe2\x80\xa9", "y"},      // NEL, paragraph separator
                    TextCase{"\xe2\x80\x83z\xe2\x80\x8a", "z"},  // em space, hair space
                    TextCase{"x\xe2\x80\x8b", "x\xe2\x80\x8b"},  // zero-width space stays
                    TextCase{" \xff ", "\xff"},                  // invalid byte stays
                    TextCase{"\xc2 ", "\xc2"},                   // truncated sequence stays
                    TextCase{"a\xe2\x80\x83", "a"}));

TEST(TextSplitTest, Pieces) {
  struct Case {
    std::string text;
    std::string sep;
    std::vector<std::string> want;
  };
  // Matches are taken from the left without overlap: "a---b" is cut at the first two dashes,
  // leaving "-b". A separator at the end leaves an empty last piece.
  const Case cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"", ",", {""}},
      {"x", ",", {"x"}},
      {",", ",", {"", ""}},
      {"a--b--", "--", {"a", "b", ""}},
      {"a---b", "--", {"a", "-b"}},
      {"abc", "", {"a", "b", "c"}},
      {"\xc3\xa9\xff!", "", {"\xc3\xa9", "\xff", "!"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    // Quote makes invalid bytes and blanks readable in the failure message.
    EXPECT_EQ(Split(c.text, c.sep), c.want) << "text " << Quote(c.text) << " sep " << c.sep;
  }
}

TEST(TextJoinTest, Pieces) {
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"a"}, ","), "a");
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  // Two empty pieces still have one separator between them.
  EXPECT_EQ(Join({"", ""}, ","), ",");
}

// Holds because Split keeps empty pieces. The reverse does not: no pieces join to "", which splits
// into one empty piece.
TEST(TextJoinTest, UndoesSplit) {
  for (std::string text : {"a,b,,c", "", ",", "no separator"}) {
    EXPECT_EQ(Join(Split(text, ","), ","), text);
  }
}

TEST(TextFieldsTest, Pieces) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // One literal is written in three parts because a hex escape takes every hex digit that follows:
  // "\xa0b" would read the b as part of the number.
  const Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"one", {"one"}},
      {" a  b\tc\n", {"a", "b", "c"}},
      {"a\xc2\xa0"
       "b\xe2\x80\x83\xe2\x80\x83"
       "c",
       {"a", "b", "c"}},
      {"x\xe2\x80\x8by", {"x\xe2\x80\x8by"}},  // zero-width space is not white space
      {"\xff \xfe", {"\xff", "\xfe"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(c.text), c.want) << Quote(c.text);
}

TEST(TextParseDecimalTest, WholeTextSignedBaseTen) {
  // An empty want, {}, is nullopt and means the text is refused.
  const struct {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"0", 0},
      {"", {}},
      {"+", {}},
      {"+-5", {}},
      {"--5", {}},
      {" 5", {}},
      {"5 ", {}},
      {"12a", {}},
      {"0x10", {}},
      {"1.0", {}},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}},
  };
  // "0x10" fails although it starts with a valid 0, since the whole text must be used. One past
  // INT64_MAX is refused, not clamped.
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace dovrel
