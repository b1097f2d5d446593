/*
 * Checks how titles are folded and how project, scope and title together make a hash. The identity
 * stored with a memory rests on both, so a change to either can make new hashes differ from those
 * already in a database.
 */
#include "store/identity.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/unicode.h"

namespace dovrel {
namespace {

// A run of punctuation and blanks becomes one blank, and none is left at either end: "the DB's
// Port!" gives "the db s port", and a title of punctuation alone gives "".
TEST(NormTitle, FoldsCaseAccentsPunctuationAndBlanks) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Hello, World!", "hello world"},
      {"  hello   WORLD ", "hello world"},
      {"  Café: the DB's Port!  ", "cafe the db s port"},
      {"Ελληνικά Νέα", "ελληνικα νεα"},
      {"ΟΔΟΣ", "οδοσ"},  // simple lower-casing: no final sigma
      {"!!! ... ???", ""},
      {"", ""},
      {"v2.3\tbuild\nnotes", "v2 3 build notes"},
      {"١٢٣ arabic digits", "١٢٣ arabic digits"},
      {"emoji ☕ between", "emoji between"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormTitle(c.in), c.want) << c.in;
}

// ASCII titles take a shorter way; it must fold exactly as the general one,
// which a trailing "é" (folded to "e") forces on the same text.
TEST(NormTitle, AsciiTitlesFoldAsAnyOther) {
  // The fixed seed brings the same titles up on each run, so a failure can be repeated.
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> byte(0, 127);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 2000; ++round) {
    std::string title;
    for (int n = length(rng); n > 0; --n) title += static_cast<char>(byte(rng));
    std::string general = NormTitle(title + "\xc3\xa9");
    ASSERT_TRUE(general.ends_with("e"));
    general.pop_back();
    // Removes the blank that separators at the end of the title left before the "e": "ab!" with
    // the accent folds to "ab e", then "ab " and "ab", which is what NormTitle("ab!") has to give.
    if (general.ends_with(" ")) general.pop_back();
    EXPECT_EQ(NormTitle(title), general) << testing::PrintToString(title);
  }
}

TEST(StripAccents, RemovesNonSpacingMarksOnly) {
  EXPECT_EQ(StripAccents("Crème brûlée"), "Creme brulee");
  EXPECT_EQ(StripAccents("Ελληνικά"), "Ελληνικα");
  EXPECT_EQ(StripAccents("naïve ＡＢＣ"), "naive ＡＢＣ");  // compatibility forms stay
  EXPECT_EQ(StripAccents("plain ascii"), "plain ascii");
}

TEST(ContentHash, MatchesTheKnownDigest) {
  EXPECT_EQ(ContentHash("app", "global", "Hello, World!"),
            "cc2daa245c0032695a6f98f195e36c898357b6daff0738098d7c6e0f01920120");
}

TEST(ContentHash, IdentityIsProjectScopeAndNormalisedTitle) {
  EXPECT_EQ(ContentHash("app", "infra", "Hello, World!"),
            ContentHash("app", "infra", "  hello   WORLD "));
  EXPECT_NE(ContentHash("app", "infra", "hello"), ContentHash("app", "Infra", "hello"));
  EXPECT_NE(ContentHash("app", "infra", "hello"), ContentHash("other", "infra", "hello"));
  // The zero separators keep the fields apart.
  EXPECT_NE(ContentHash("ab", "c", "x"), ContentHash("a", "bc", "x"));
  // "?!" folds to nothing, so such a title shares the identity of the empty title within its
  // project and scope.
  std::string punctuation_only = ContentHash("app", "global", "?!");
  EXPECT_EQ(punctuation_only.size(), 64u);
  EXPECT_EQ(punctuation_only, ContentHash("app", "global", ""));
}

}  // namespace
}  // namespace dovrel
