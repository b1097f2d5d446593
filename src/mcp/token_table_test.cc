/*
 * Tests the parsing of token text and the lookups on the resulting table, all on strings without
 * touching a file. The parsing tests run tables of cases: accepted texts are compared grant by
 * grant, refused ones by their exact message, which must also hold no token. The later tests parse
 * small valid texts, then check Find, Reaches and Describe on the tables they give.
 */
#include "mcp/token_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovrel {
namespace {

// Tokens of the minimum length and more, told apart by their first letter.
const std::string kA = "a" + std::string(31, '1');
// 41 characters; kA and kC have exactly 32, so they also check that the minimum itself is
// accepted.
const std::string kB = "b" + std::string(40, '2');
const std::string kC = "c" + std::string(31, '3');

struct GoodCase {
  std::string name;
  std::string text;
  // Per grant, in file order: line, every_project, projects, read_only.
  std::vector<TokenGrant> want;
};

TEST(TokenTable, ParsesLines) {
  const GoodCase cases[] = {
      {"empty file", "", {}},
      {"comments and blank lines only", "# team tokens\n\n   \n\t# indented comment\n", {}},
      {"one project", kA + " alpha\n", {{kA, 1, false, {"alpha"}, false}}},
      {"several projects, sorted and without repeats",
       kA + " beta,alpha,beta",
       {{kA, 1, false, {"alpha", "beta"}, false}}},
      {"every project", kA + " *", {{kA, 1, true, {}, false}}},
      {"read-only", kA + "\talpha\tread-only", {{kA, 1, false, {"alpha"}, true}}},
      {"line numbers count skipped lines, CRLF endings",
       "# head\r\n\r\n" + kA + " alpha\r\n" + kB + "  *  read-only \r\n# tail\r\n" + kC + " gamma",
       {{kA, 3, false, {"alpha"}, false},
        {kB, 4, true, {}, true},
        {kC, 6, false, {"gamma"}, false}}},
      {"labels of any script",
       kA + " caf\u00e9,\u30d7\u30ed",
       {{kA, 1, false, {"caf\u00e9", "\u30d7\u30ed"}, false}}},
      {"a label of 200 characters",
       kA + " " + std::string(200, 'x'),
       {{kA, 1, false, {std::string(200, 'x')}, false}}},
  };
  for (const GoodCase& c : cases) {
    Result<TokenTable> table = TokenTable::Parse(c.text);
    ASSERT_TRUE(table) << c.name << ": " << table.error().message();
    const std::vector<TokenGrant>& got = table->grants();
    // Ends the test on a mismatch, since the loop below indexes want by the size of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].token, c.want[i].token) << c.name << " #" << i;
      EXPECT_EQ(got[i].line, c.want[i].line) << c.name << " #" << i;
      EXPECT_EQ(got[i].every_project, c.want[i].every_project) << c.name << " #" << i;
      EXPECT_EQ(got[i].projects, c.want[i].projects) << c.name << " #" << i;
      EXPECT_EQ(got[i].read_only, c.want[i].read_only) << c.name << " #" << i;
    }
  }
}

struct BadCase {
  std::string name;
  std::string text;
  std::string error;
};

TEST(TokenTable, RefusesLinesNamingTheLineAndNeverTheToken) {
  const std::string short_token(31, 's');
  // Only blanks and tabs split fields, so a vertical tab or carriage return stays in the token and
  // is refused there. The no-break space is two non-ASCII bytes in UTF-8, so it gets the
  // visible-ASCII message. "alpha, beta" makes three fields, and the third is checked before the
  // projects, so the message is about the blank, not an empty name.
  const BadCase cases[] = {
      {"token too short", "# c\n" + short_token + " alpha",
       "line 2: the token is 31 characters long; a token needs at least 32"},
      {"white space inside the token", kA + "\vrest alpha", "line 1: the token holds white space"},
      {"carriage return inside the token", kA + "\rrest alpha",
       "line 1: the token holds white space"},
      {"no-break space inside the token", kA + "\u00a0rest alpha",
       "line 1: the token holds a character other than visible ASCII, which a client cannot "
       "send"},
      {"control character in the token", kA + "\x01 alpha",
       "line 1: the token holds a character other than visible ASCII, which a client cannot "
       "send"},
      {"no projects", kA,
       "line 1: the token names no projects: add them comma-separated, or * "
       "for every project"},
      {"no projects but read-only", kA + " read-only\n",
       "line 1: the token names no projects: add them comma-separated, or * for every project"},
      {"empty label", kA + " alpha,,beta",
       "line 1: an empty project name between commas (list them as alpha,beta)"},
      {"trailing comma", kA + " alpha,",
       "line 1: an empty project name between commas (list them as alpha,beta)"},
      {"star among labels", kA + " alpha,*",
       "line 1: * stands for every project and cannot be listed with others"},
      {"blank after a comma", kA + " alpha, beta",
       "line 1: the field after the projects can only be read-only (projects are listed with "
       "commas and no blanks: alpha,beta)"},
      {"a second token on the line", kA + " alpha " + kB,
       "line 1: the field after the projects can only be read-only (projects are listed with "
       "commas and no blanks: alpha,beta)"},
      {"too many fields", kA + " alpha read-only " + kB,
       "line 1: 4 fields; a line holds the token, its projects and optionally read-only"},
      {"control character in a label", kA + " al\x7fpha",
       "line 1: the project label holds a control character: \"al\\x7fpha\""},
      {"label over 200 characters", kA + " " + std::string(201, 'x'),
       "line 1: the project label is 201 characters long; a project label may have at most 200"},
      {"label not UTF-8", kA + " al\xff",
       "line 1: the project label is not valid UTF-8: \"al\\xff\""},
      {"the same token twice", kA + " alpha\n\n" + kA + " beta",
       "line 3: the same token as line 1"},
  };
  for (const BadCase& c : cases) {
    Result<TokenTable> table = TokenTable::Parse(c.text);
    ASSERT_FALSE(table) << c.name;
    EXPECT_EQ(table.error().message(), c.error) << c.name;
    // These three cover every token the cases write, including a second one placed in the wrong
    // field.
    for (const std::string& token : {kA, kB, short_token}) {
      EXPECT_EQ(table.error().message().find(token), std::string::npos) << c.name;
    }
  }
}

TEST(TokenTable, FindsTheGrantOfExactlyTheTokenPresented) {
  Result<TokenTable> table =
      TokenTable::Parse(kA + " alpha\n" + kB + " beta,gamma read-only\n" + kC + " *\n");
  ASSERT_TRUE(table) << table.error().message();
  struct Case {
    std::string presented;
    int line;  // 0: none
  };
  // Same length as kB with only the last byte different, so a comparison that stopped early would
  // accept it.
  std::string changed = kB;
  changed.back() = '3';
  // kA with a character more or less is no match, and * and alpha appear in the text only as
  // projects, so they find nothing.
  const Case cases[] = {
      {kA, 1},           {kB, 2}, {kC, 3},  {changed, 0}, {kA + "x", 0},
      {kA.substr(1), 0}, {"", 0}, {"*", 0}, {"alpha", 0},
  };
  for (const Case& c : cases) {
    const TokenGrant* grant = table->Find(c.presented);
    EXPECT_EQ(grant == nullptr ? 0 : grant->line, c.line) << c.presented;
  }
}

TEST(TokenTable, GrantsReachTheirProjectsOnly) {
  Result<TokenTable> table = TokenTable::Parse(kA + " alpha,beta\n" + kC + " *\n");
  ASSERT_TRUE(table);
  const TokenGrant& some = table->grants()[0];
  const TokenGrant& all = table->grants()[1];
  for (const std::string project : {"alpha", "beta"}) EXPECT_TRUE(some.Reaches(project));
  // Names match byte by byte, so case and a trailing blank matter. Asking for * is no wildcard: it
  // is a name that some does not list, while all accepts even the empty one.
  for (const std::string project : {"gamma", "Alpha", "alpha ", "", "*"}) {
    EXPECT_FALSE(some.Reaches(project)) << project;
    EXPECT_TRUE(all.Reaches(project)) << project;
  }
}

TEST(TokenTable, DescribesCountsWithoutTokens) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The last case names alpha, beta, beta and gamma, which is 3 distinct projects; the * token
  // adds none and is counted apart. A count of 0 takes the plural.
  const Case cases[] = {
      {"", "0 tokens for 0 projects"},
      {kA + " alpha", "1 token for 1 project"},
      {kA + " alpha,beta\n" + kB + " beta,gamma read-only\n" + kC + " *",
       "3 tokens (1 read-only) for 3 projects, 1 token for every project"},
  };
  for (const Case& c : cases) {
    Result<TokenTable> table = TokenTable::Parse(c.text);
    ASSERT_TRUE(table) << c.text;
    EXPECT_EQ(table->Describe(), c.want);
  }
}

}  // namespace
}  // namespace dovrel
