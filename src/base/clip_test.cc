/*
 * Pins how Clip counts, cuts and marks text: a table runs inputs against exact outputs, and a
 * second test checks the bytes of the marker.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace dovrel {
namespace {

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TextClip, CountsCharactersNotBytes) {
  // Trailing blanks are trimmed from the kept part without changing the count: with limit 8, "abc
  // \t\n\n  xyz" keeps eight characters, trims them to "abc" and reports the 4 that lie past the
  // limit. The invalid-byte input is split into two literals because b and c are hex digits and
  // would otherwise extend the \xff escape.
  const struct {
    const char* name;
    std::string in;
    size_t limit;
    std::string want;
  } cases[] = {
      {"300 to 180", Repeat("a", 300), 180, Repeat("a", 180) + " … (+120 chars, kestrin get <id>)"},
      {"exactly the limit", Repeat("b", 180), 180, Repeat("b", 180)},
      {"one over", Repeat("b", 181), 180, Repeat("b", 180) + " … (+1 chars, kestrin get <id>)"},
      {"empty", "", 5, ""},
      {"two-byte letters fit", Repeat("é", 10), 10, Repeat("é", 10)},
      {"two-byte letters cut", Repeat("é", 12), 10,
       Repeat("é", 10) + " … (+2 chars, kestrin get <id>)"},
      {"emoji are one character each", "☕😀☕😀", 2, "☕😀 … (+2 chars, kestrin get <id>)"},
      {"trailing blanks of the cut removed", "abc \t\n\n  xyz", 8,
       "abc … (+4 chars, kestrin get <id>)"},
      {"blanks after the cut kept out of the count", "ab   ", 3,
       "ab … (+2 chars, kestrin get <id>)"},
      {"only blanks kept", "     x", 3, " … (+3 chars, kestrin get <id>)"},
      {"limit zero", "abc", 0, " … (+3 chars, kestrin get <id>)"},
      {"invalid byte counts as one",
       "a\xff"
       "bc",
       2, "a\xef\xbf\xbd … (+2 chars, kestrin get <id>)"},
      {"short invalid text unchanged", "a\xff", 2, "a\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clip(c.in, c.limit), c.want) << c.name;
  }
}

TEST(TextClip, MarkerUsesTheHorizontalEllipsis) {
  const std::string clipped = Clip("abcdef", 3);
  // Spelled as UTF-8 bytes, so the check does not depend on this source file's encoding.
  EXPECT_NE(clipped.find("\xe2\x80\xa6"), std::string::npos) << clipped;
}

}  // namespace
}  // namespace dovrel
