/*
 * Rounds up in integers: 5 characters give (5 + 3) / 4 = 2 tokens.
 */
#include "base/tokens.h"

#include "base/unicode.h"

namespace dovrel {

size_t EstimateTokens(std::string_view text) {
  return (RuneCount(text) + kCharsPerToken - 1) / kCharsPerToken;
}

}  // namespace dovrel
