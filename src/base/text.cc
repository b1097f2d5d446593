#include "base/text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <charconv>

#include "base/unicode.h"

namespace dovrel {
namespace {

// Printable means a letter, mark, number, punctuation or symbol, or the
// ASCII blank; every other space, control, format, private-use, surrogate
// or unassigned character is escaped.
bool IsPrint(char32_t rune) {
  if (rune == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void AppendEscapedRune(std::string& out, char32_t rune) {
  if (rune == '"' || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (IsPrint(rune)) {
    AppendRune(out, rune);
    return;
  }
  auto code = static_cast<uint32_t>(rune);
  // Controls that have a one-letter escape, and their letters.
  static constexpr std::string_view kShortEscaped = "\a\b\f\n\r\t\v";
  static constexpr std::string_view kShortLetters = "abfnrtv";
  size_t short_escape = std::string_view::npos;
  if (code < 0x20) short_escape = kShortEscaped.find(static_cast<char>(code));
  if (short_escape != std::string_view::npos) {
    out += '\\';
    out += kShortLetters[short_escape];
    return;
  }
  if (code < 0x20 || code == 0x7f) {
    out += fmt::format("\\x{:02x}", code);
  } else if (code < 0x10000) {
    out += fmt::format("\\u{:04x}", code);
  } else {
    out += fmt::format("\\U{:08x}", code);
  }
}

}  // namespace

namespace {

// Appends `text` with its control characters (C0, DEL, C1) written as
// escapes, as Python's repr writes them, so that a value quoted in a
// message can never move the cursor or recolour the terminal it reaches.
// With `backslashes` a backslash and an apostrophe are escaped too.
void AppendReprBody(std::string& out, std::string_view text, bool backslashes) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[++i]));
    } else {
      if (backslashes && (byte == '\\' || byte == '\'')) out += '\\';
      out += static_cast<char>(byte);
    }
  }
}

}  // namespace

std::string Repr(std::string_view text) {
  bool apostrophe = text.find('\'') != std::string_view::npos;
  bool double_quote = text.find('"') != std::string_view::npos;
  const bool in_double_quotes = apostrophe && !double_quote;
  std::string out = in_double_quotes ? "\"" : "'";
  AppendReprBody(out, text, !in_double_quotes);
  out += in_double_quotes ? '"' : '\'';
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t rune = NextRune(text, pos);
    // A replacement character one byte long stands for a byte that does
    // not begin valid UTF-8; show the byte itself, not U+FFFD.
    if (rune == 0xFFFD && pos - start == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
    } else {
      AppendEscapedRune(out, rune);
    }
  }
  out += '"';
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  // Most texts start and end in ASCII: trimmed without decoding the middle
  // (a tool call's whole request line comes through here).
  auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  auto ascii_space = [&](char c) { return ascii(c) && IsSpace(static_cast<char32_t>(c)); };
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  if (text.empty() || (ascii(text.front()) && ascii(text.back()))) return text;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!IsSpace(NextRune(text, next))) break;
    begin = next;
  }
  // Decoding forward keeps multi-byte spaces whole; the text ends after the
  // last character that is not a space.
  size_t end = begin;
  for (size_t pos = begin; pos < text.size();) {
    if (!IsSpace(NextRune(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> pieces;
  if (sep.empty()) {
    for (size_t pos = 0; pos < text.size();) {
      size_t start = pos;
      NextRune(text, pos);
      pieces.emplace_back(text.substr(start, pos - start));
    }
    return pieces;
  }
  for (size_t at; (at = text.find(sep)) != std::string_view::npos;) {
    pieces.emplace_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
  pieces.emplace_back(text);
  return pieces;
}

std::string Join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += sep;
    out += pieces[i];
  }
  return out;
}

std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> fields;
  size_t field_start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    bool space = IsSpace(NextRune(text, pos));
    if (space && field_start != std::string_view::npos) {
      fields.emplace_back(text.substr(field_start, start - field_start));
      field_start = std::string_view::npos;
    } else if (!space && field_start == std::string_view::npos) {
      field_start = start;
    }
  }
  if (field_start != std::string_view::npos) fields.emplace_back(text.substr(field_start));
  return fields;
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a "-" but not a "+"; "+-5" is no number.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::string DropTrailingLineFeeds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace dovrel
