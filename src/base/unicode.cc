/*
 * Decodes, counts, cuts, folds and re-encodes UTF-8 text through utf8proc. The walking functions
 * share a byte offset with NextRune, which moves it forward on every call, so their loops end on
 * malformed input too. Those that rebuild text pass each decoded character to AppendRune, so an
 * invalid byte comes out as the three bytes of U+FFFD. No state is kept between calls.
 */
#include "base/unicode.h"

#include <utf8proc.h>

#include <algorithm>

namespace dovrel {

char32_t NextRune(std::string_view text, size_t& pos) {
  utf8proc_int32_t rune = 0;
  // `pos` must be below text.size(): at the end nothing remains to decode, and the failure branch
  // would step `pos` past the text.
  auto remaining = static_cast<utf8proc_ssize_t>(text.size() - pos);
  utf8proc_ssize_t len = utf8proc_iterate(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos), remaining, &rune);
  // Skipping a single byte lets decoding resume at the next possible start. The truncated sequence
  // E6 97 therefore gives two U+FFFD.
  if (len <= 0 || rune < 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<size_t>(len);
  return static_cast<char32_t>(rune);
}

std::optional<size_t> InvalidUtf8At(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t rune = 0;
    // NextRune would not do here: its U+FFFD for a bad byte looks the same as a genuine U+FFFD in
    // the text.
    utf8proc_ssize_t len =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                         static_cast<utf8proc_ssize_t>(text.size() - pos), &rune);
    if (len <= 0 || rune < 0) return pos;
    pos += static_cast<size_t>(len);
  }
  return std::nullopt;
}

size_t RuneCount(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) NextRune(text, pos);
  return n;
}

std::string_view FirstRunes(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) NextRune(text, pos);
  // The result is a view into the caller's bytes, cut between characters: one character of "éa" is
  // two bytes long.
  return text.substr(0, pos);
}

void AppendRune(std::string& out, char32_t rune) {
  utf8proc_uint8_t buf[4];
  // utf8proc writes at most four bytes and returns 0 for a value past U+10FFFF, which then appends
  // nothing.
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(rune), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string StripAccents(std::string_view text) {
  // Most text is ASCII, which has no decomposition: copied whole.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  utf8proc_int32_t decomposed[32];
  for (size_t pos = 0; pos < text.size();) {
    char32_t rune = NextRune(text, pos);
    if (rune < 0x80) {  // ASCII has no decomposition; keep the hot path cheap
      out.push_back(static_cast<char>(rune));
      continue;
    }
    int last_boundclass = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(
        static_cast<utf8proc_int32_t>(rune), decomposed, 32,
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE), &last_boundclass);
    // A negative count is an error, and one above 32 means the buffer was too small, so the
    // character is kept undecomposed.
    if (n < 0 || n > 32) {
      AppendRune(out, rune);
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
      // U+00E9 decomposes to "e" and U+0301; the mark is Mn and is dropped, leaving "e". A mark
      // standing alone in the text goes the same way.
      if (utf8proc_category(decomposed[i]) == UTF8PROC_CATEGORY_MN) continue;
      AppendRune(out, static_cast<char32_t>(decomposed[i]));
    }
  }
  return out;
}

std::string LowerSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t rune = NextRune(text, pos);
    // The byte length can change: U+023A takes two bytes and its lower case U+2C65 three, so the
    // reservation is only a first guess.
    AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(rune))));
  }
  return out;
}

std::string UpperSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t rune = NextRune(text, pos);
    AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(rune))));
  }
  return out;
}

bool IsLetter(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDecimalDigit(char32_t rune) {
  // Digits of other scripts pass too, such as U+0663, so a true answer does not mean '0' to '9'.
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_ND;
}

bool IsSpace(char32_t rune) {
  // The White_Space property: ASCII blanks and controls, NEL, NBSP, and the
  // Unicode space separators, line and paragraph separators.
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before U+200B, the zero-width space, which is not White_Space.
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  const size_t runes = RuneCount(text);
  // The difference is taken only when positive, since the unsigned subtraction would wrap for a
  // longer text. "é" padded to 3 gets two blanks.
  if (runes < width) out.append(width - runes, ' ');
  return out;
}

}  // namespace dovrel
