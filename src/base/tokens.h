// What a text costs in an agent's context, estimated the same way wherever
// the program limits its output: the brief's size cap, the prompt hook's
// excerpts and a recall's --budget.
//
// The estimate is one token per four characters (code points), rounded up.
// Models' tokenizers put English prose and source code at about four
// characters a token, so the estimate is close where the stored text is;
// counting characters rather than bytes keeps accented text from looking
// dearer than it is. Text without spaces between words (Chinese, Japanese)
// costs nearer one token a character, so there an answer within a budget
// can cost more than it says; a tokenizer of one model would be exact for
// that model only.
#pragma once

#include <cstddef>
#include <string_view>

namespace dovrel {

inline constexpr size_t kCharsPerToken = 4;

// The estimated tokens of `text`: its characters divided by four, rounded up.
size_t EstimateTokens(std::string_view text);

// The characters that `tokens` estimated tokens hold.
constexpr size_t CharsForTokens(size_t tokens) { return tokens * kCharsPerToken; }

}  // namespace dovrel
