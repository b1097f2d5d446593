// Unicode folding on UTF-8 text, behind a small interface so that only this
// file talks to utf8proc. Invalid UTF-8 bytes are treated as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovrel {

// Canonical decomposition (NFD) with every non-spacing mark (Mn) dropped;
// not recomposed. "Crème brûlée" -> "Creme brulee".
std::string StripAccents(std::string_view text);

// Simple (one-to-one) lower-casing of every character.
std::string LowerSimple(std::string_view text);
// Simple (one-to-one) upper-casing of every character.
std::string UpperSimple(std::string_view text);

// The number of characters (code points; an invalid byte counts as one).
size_t RuneCount(std::string_view text);

// The first `n` characters (code points) of `text`, or all of it.
std::string_view FirstRunes(std::string_view text, size_t n);

// `text` padded with spaces to `width` characters (runes, not bytes); a
// longer text is returned whole.
std::string PadRight(std::string_view text, size_t width);

// Decodes the character at `pos`, advancing `pos`; invalid bytes decode as
// U+FFFD and advance by one.
char32_t NextRune(std::string_view text, size_t& pos);

// The byte offset of the first sequence that is not well-formed UTF-8
// (a stray or truncated byte, an overlong form, a surrogate, a code point
// past U+10FFFF), or nullopt when the whole text is valid.
std::optional<size_t> InvalidUtf8At(std::string_view text);

// Appends the UTF-8 encoding of `rune`.
void AppendRune(std::string& out, char32_t rune);

bool IsLetter(char32_t rune);        // general category L*
bool IsDecimalDigit(char32_t rune);  // general category Nd
bool IsSpace(char32_t rune);         // Unicode white space

}  // namespace dovrel
