/*
 * Checks how positional words become sub-commands, ids and bodies, and the exact text of most
 * refusals. The word tests run tables of cases through one function each. The body tests use a
 * temporary directory and a string stream in place of standard input, and the order of calls on
 * that shared stream is part of what they check.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support.h"

namespace dovrel {
namespace {

using Words = std::vector<std::string>;
// "list" is left out on purpose of the table's cases: it comes back only as the fallback, which
// sub does not look for among the allowed words.
constexpr std::string_view kAddRm[] = {"add", "rm"};

TEST(Sub, PicksTheSubCommandFromTheFirstWordOnly) {
  struct Case {
    Words words;
    SubWords want;
  } cases[] = {
      {{"add", "infra:db", "the", "database", "hosts"}, {"add", "infra:db", "the database hosts"}},
      {{"infra"}, {"list", "infra", ""}},
      {{}, {"list", "", ""}},
      {{"rm"}, {"rm", "", ""}},
      {{"x", "add", "y"}, {"list", "x", "add y"}},
      {{"ADD", "y"}, {"list", "ADD", "y"}},
      {{"add", "a", "b"}, {"add", "a", "b"}},
  };
  // The cases pin down that matching is case-sensitive ("ADD" becomes `first`) and that an allowed
  // word in second place is plain text ("x add y" gives `rest` "add y").
  for (const auto& c : cases) {
    SubWords got = sub(c.words, "list", kAddRm);
    EXPECT_EQ(got.sub, c.want.sub);
    EXPECT_EQ(got.first, c.want.first);
    EXPECT_EQ(got.rest, c.want.rest);
  }
}

TEST(ArgID, ReadsTheFirstWord) {
  struct Case {
    Words words;
    int64_t want;
  } ok[] = {
      {{"42"}, 42}, {{"#42"}, 42}, {{"#7", "8"}, 7},
      {{"+5"}, 5},  {{"-3"}, -3},  {{"9223372036854775807"}, INT64_MAX},
  };
  // A sign is part of the number, so "-3" reads as -3, and INT64_MAX is the largest id that fits.
  for (const auto& c : ok) {
    auto got = argID(c.words);
    ASSERT_TRUE(got) << c.words[0];
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ArgID, RefusesWhatIsNotAnId) {
  struct Case {
    Words words;
    const char* message;
  } bad[] = {
      {{}, "an id is required"},
      {{"abc"}, "\"abc\" is not a memory id"},
      {{"#"}, "\"#\" is not a memory id"},
      {{""}, "\"\" is not a memory id"},
      {{"12x"}, "\"12x\" is not a memory id"},
      {{"##1"}, "\"##1\" is not a memory id"},
      {{"+-1"}, "\"+-1\" is not a memory id"},
      {{" 1"}, "\" 1\" is not a memory id"},
      {{"9223372036854775808"}, "\"9223372036854775808\" is not a memory id"},
      {{"1\n"}, "\"1\\n\" is not a memory id"},
  };
  // 9223372036854775808 is one past INT64_MAX and must be refused, not wrapped. Blanks and line
  // feeds around a number are refused too, and the line feed shows up escaped in the quoted word.
  for (const auto& c : bad) {
    auto got = argID(c.words);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// restore takes the id as history prints it ("h12") as well as a number.
TEST(ArgHistoryID, ReadsThePrintedFormAndPlainNumbers) {
  struct Case {
    Words words;
    int64_t want;
  } ok[] = {{{"h12"}, 12}, {{"12"}, 12}, {{"#12"}, 12}, {{"h7", "h8"}, 7}};
  for (const auto& c : ok) {
    auto got = argHistoryID(c.words);
    ASSERT_TRUE(got) << c.words[0];
    EXPECT_EQ(*got, c.want);
  }
  struct Bad {
    Words words;
    const char* message;
  } bad[] = {
      {{}, "an id is required"},
      {{"h"}, "\"h\" is not a history id"},
      {{"hh12"}, "\"hh12\" is not a history id"},
      {{"H12"}, "\"H12\" is not a history id"},
      {{"#h12"}, "\"#h12\" is not a history id"},
      {{"m12"}, "\"m12\" is not a history id"},
      {{"12h"}, "\"12h\" is not a history id"},
  };
  // The prefix is a single lower-case 'h' at the front: "H12", "hh12" and "12h" all fail.
  for (const auto& c : bad) {
    auto got = argHistoryID(c.words);
    ASSERT_FALSE(got) << c.words[0];
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ReadBody, PrefersTheFileThenStandardInputThenTheValue) {
  testkit::TempDir dir;
  // The inner "\r\n" and the blank before the last line feeds must survive; only the three final
  // line feeds go.
  testkit::WriteFile(dir / "body.txt", "line one\r\nline two \n\n\n");
  std::istringstream in("from stdin\n\n");

  // The stream is passed along although the file should win. Were it read here, the next call
  // would find it empty.
  auto from_file = readBody("ignored", dir / "body.txt", &in);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(*from_file, "line one\r\nline two ");

  auto from_stdin = readBody("-", "", &in);
  ASSERT_TRUE(from_stdin);
  EXPECT_EQ(*from_stdin, "from stdin");

  // An empty body is a value like any other and does not mean standard input; only "-" does.
  EXPECT_EQ(*readBody("", "", &in), "");
  EXPECT_EQ(*readBody("as is\n", "", &in), "as is\n");
}

TEST(ReadBody, ReportsAnUnreadableFileAndAMissingInput) {
  testkit::TempDir dir;
  // A null stream is no obstacle here, because the file is tried first.
  auto missing = readBody("", dir / "nope.txt", nullptr);
  ASSERT_FALSE(missing);
  // The path appears twice: readBody names the option's value, and the reader's own message names
  // the file it could not open.
  EXPECT_EQ(missing.error().message(), "--body-file " + (dir / "nope.txt") + ": open " +
                                           (dir / "nope.txt") + ": no such file or directory");

  auto no_stdin = readBody("-", "", nullptr);
  ASSERT_FALSE(no_stdin);
  // Only a fragment is compared, so the advice in the message can be reworded freely.
  EXPECT_NE(no_stdin.error().message().find("standard input"), std::string::npos);
}

}  // namespace
}  // namespace dovrel
