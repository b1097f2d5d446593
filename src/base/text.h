// Small text helpers shared across the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrel {

// Quotes a user's value for display inside a message. A text with an
// apostrophe and no double quote is wrapped in double quotes unchanged
// ("it's"); any other is wrapped in apostrophes with "\" doubled and "'"
// escaped as "\'" ('abc', '"x" it\'s').
std::string Repr(std::string_view text);

// Double-quoted with backslash escapes: \a \b \f \n \r \t \v \\ \", \xNN for
// other ASCII controls and invalid bytes, \uNNNN / \UNNNNNNNN for other
// unprintable characters; printable Unicode is kept as it is. This is the
// quoting of "%q" in the program's messages.
std::string Quote(std::string_view text);

// At most `limit` characters (code points) of `text`; a longer text is cut,
// stripped of trailing blanks, line feeds and tabs, and followed by
// " … (+N chars, kestrin get <id>)".
std::string Clip(std::string_view text, size_t limit);

// Removes white space at both ends: ASCII blanks and controls \t \n \v \f
// \r, and the other Unicode white space (NEL, no-break space, U+2000..).
// Bytes that are not valid UTF-8 are not white space.
std::string_view TrimSpace(std::string_view text);

// Splits at every occurrence of `sep`; an empty text gives one empty piece.
// An empty `sep` splits into single characters (an invalid byte is a piece
// of its own), so an empty text then gives no pieces.
std::vector<std::string> Split(std::string_view text, std::string_view sep);

// Joins with `sep` between pieces.
std::string Join(const std::vector<std::string>& pieces, std::string_view sep);

// Splits at runs of white space (as TrimSpace counts it), dropping empty
// pieces; a text of only white space gives none.
std::vector<std::string> Fields(std::string_view text);

// The whole text read as a base-10 64-bit integer with an optional "+" or
// "-" sign ("+7", "-3", "42"); nullopt when it is empty, holds anything
// else (blanks included) or is out of range.
std::optional<int64_t> ParseDecimal(std::string_view text);

// `text` without the line feeds at its end.
std::string DropTrailingLineFeeds(std::string text);

// `text` with the ASCII letters A to Z lowered, every other byte as it is
// (header names, host names, URL schemes).
std::string AsciiLower(std::string_view text);

// '0' to '9'.
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The rule of equals signs under and over a report's heading.
inline const std::string kHeadingRule(72, '=');

}  // namespace dovrel
