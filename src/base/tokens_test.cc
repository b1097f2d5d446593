#include "base/tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace dovrel {
namespace {

// Four characters a token, rounded up, counted in characters and not bytes.
TEST(TokenEstimateTest, CountsFourCharactersATokenRoundedUp) {
  struct Case {
    std::string text;
    size_t tokens;
  };
  for (const Case& c : {Case{"", 0}, Case{"a", 1}, Case{"abcd", 1}, Case{"abcde", 2},
                        Case{std::string(10000, 'x'), 2500}, Case{std::string(9997, 'x'), 2500},
                        // Two-byte and three-byte characters count once each.
                        Case{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 1},
                        Case{"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae", 1},
                        // A stray byte is one character, as it is printed.
                        Case{"ab\xff", 1}}) {
    EXPECT_EQ(EstimateTokens(c.text), c.tokens) << c.text.size() << " bytes";
  }
  EXPECT_EQ(CharsForTokens(45), 180u);
}

}  // namespace
}  // namespace dovrel
