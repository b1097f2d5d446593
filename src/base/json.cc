#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>

#include "base/numfmt.h"
#include "base/unicode.h"

namespace dovrel {

// Changes just the tag, so as_double() and IsEmpty() work as for a plain float. Encoder::Float
// reads the tag and writes 2 as "2.0" instead of "2".
Json Json::PyFloat(double d) {
  Json j(d);
  j.type_ = Type::kPyFloat;
  return j;
}

Json Json::List() {
  Json j;
  j.type_ = Type::kList;
  return j;
}

Json Json::Object() {
  Json j;
  j.type_ = Type::kObject;
  return j;
}

// The flag is stored on this record alone; the encoder carries it down to nested values while
// writing.
Json Json::Record(HtmlEscape html) {
  Json j;
  j.type_ = Type::kRecord;
  j.html_ = html;
  return j;
}

// A null value becomes the container on first use, the way an unset list
// turns into a real one when something is appended: a list that was never
// filled stays null and is written "null".
Json& Json::Set(std::string key, Json value) {
  if (type_ == Type::kNull) type_ = Type::kObject;
  assert(type_ == Type::kObject);
  // The binary search relies on keys_ being sorted. std::string compares bytes as unsigned, so "é"
  // (first byte 0xC3) sorts after "b".
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  // Saved as a number because inserting into keys_ invalidates `it`, while items_ still needs the
  // same position.
  const auto index = it - keys_.begin();
  if (it != keys_.end() && *it == key) {
    items_[static_cast<size_t>(index)] = std::move(value);
    return *this;
  }
  keys_.insert(it, std::move(key));
  items_.insert(items_.begin() + index, std::move(value));
  return *this;
}

Json& Json::Add(std::string key, Json value, Omit omit) {
  // The type changes before the omit check, so a null whose sole field is dropped is written "{}",
  // not "null".
  if (type_ == Type::kNull) type_ = Type::kRecord;
  assert(type_ == Type::kRecord);
  // Dropping the field here rather than at encoding keeps Find() and size()
  // in step with what is written.
  if (omit == Omit::kWhenEmpty && value.IsEmpty()) return *this;
  // Earlier keys are not compared: a key added twice is written twice, and Find() returns the
  // first.
  keys_.push_back(std::move(key));
  items_.push_back(std::move(value));
  return *this;
}

Json& Json::Push(Json value) {
  if (type_ == Type::kNull) type_ = Type::kList;
  assert(type_ == Type::kList);
  items_.push_back(std::move(value));
  return *this;
}

// The pointer leads into items_, so a later Set, Add or Push on this value can invalidate it.
const Json* Json::Find(std::string_view key) const {
  if (type_ == Type::kObject) {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return nullptr;
    return &items_[static_cast<size_t>(it - keys_.begin())];
  }
  if (type_ == Type::kRecord) {
    // Record keys are in insertion order, so a binary search could miss one; this scan is linear.
    auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it == keys_.end()) return nullptr;
    return &items_[static_cast<size_t>(it - keys_.begin())];
  }
  return nullptr;
}

bool Json::IsEmpty() const {
  switch (type_) {
    case Type::kNull:
      return true;
    case Type::kBool:
    case Type::kInt:
      return int_ == 0;
    case Type::kFloat:
    case Type::kPyFloat:
      // True for -0.0 as well. NaN compares unequal to 0, so it is kept and makes the encoding
      // fail.
      return float_ == 0;
    case Type::kString:
      return string_.empty();
    case Type::kList:
    case Type::kObject:
      return items_.empty();
    case Type::kRecord:
      // A record is a fixed shape, never "empty" however few fields it has.
      return false;
  }
  return false;
}

namespace {

// "\uXXXX" with lower-case digits; written by hand because large exports
// escape many characters and a formatted string per character adds up.
void AppendHexEscape(std::string& out, uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  // Takes four bits at a time from the top: 0x2028 gives the digits 2, 0, 2, 8. `unit` must fit in
  // 16 bits.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The two-character escapes JSON has for some ASCII bytes, or nullptr.
const char* ShortEscape(unsigned char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return nullptr;
  }
}

bool IsHtmlSpecial(unsigned char byte) { return byte == '<' || byte == '>' || byte == '&'; }

// Writes `text` as a JSON string. Invalid UTF-8 becomes U+FFFD; U+2028 and
// U+2029 are escaped because they end lines in JavaScript source.
// Whether `byte` stands for itself in a JSON string: printable ASCII other
// than the quote, the backslash and (when `html`) the HTML specials.
bool Plain(unsigned char byte, bool html) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\' &&
         !(html && IsHtmlSpecial(byte));
}

void AppendString(std::string& out, std::string_view text, bool html) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    // Most text needs no escape: a run of it is copied at once.
    size_t end = pos;
    while (end < text.size() && Plain(static_cast<unsigned char>(text[end]), html)) ++end;
    if (end > pos) {
      out.append(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      const char32_t rune = NextRune(text, pos);
      if (rune == 0x2028 || rune == 0x2029) {
        AppendHexEscape(out, rune);
      } else {
        AppendRune(out, rune);
      }
      continue;
    }
    ++pos;
    if (const char* escape = ShortEscape(byte)) {
      out += escape;
    } else if (byte < 0x20 || (html && IsHtmlSpecial(byte))) {
      AppendHexEscape(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

class Encoder {
 public:
  explicit Encoder(const JsonStyle& style) : style_(style) {}

  Status Value(const Json& value, int depth, bool html) {
    switch (value.type()) {
      case Json::Type::kNull:
        out_ += "null";
        return Ok();
      case Json::Type::kBool:
        out_ += value.as_bool() ? "true" : "false";
        return Ok();
      case Json::Type::kInt:
        out_ += fmt::format("{}", value.as_int());
        return Ok();
      case Json::Type::kFloat:
      case Json::Type::kPyFloat:
        return Float(value);
      case Json::Type::kString:
        AppendString(out_, value.as_string(), html || Html());
        return Ok();
      case Json::Type::kList:
        return List(value, depth, html);
      case Json::Type::kObject:
      case Json::Type::kRecord:
        // Once an enclosing record has asked for escaping, a nested one cannot switch it off.
        return Members(value, depth, html || value.html() == HtmlEscape::kYes);
    }
    return Ok();
  }

  std::string Take() { return std::move(out_); }

 private:
  bool Html() const { return style_.html_everywhere == HtmlEscape::kYes; }

  Status Float(const Json& value) {
    const double d = value.as_double();
    // Checked before anything is written. JsonFloat spells such values NaN, +Inf or -Inf, which
    // supplies the error text.
    if (!std::isfinite(d)) return Fail("json: unsupported value: {}", JsonFloat(d));
    out_ += value.type() == Json::Type::kPyFloat ? PyFloatText(d) : JsonFloat(d);
    return Ok();
  }

  void NewLine(int depth) {
    if (style_.compact) return;
    out_ += '\n';
    for (int i = 0; i < depth; ++i) out_ += style_.indent;
  }

  Status List(const Json& list, int depth, bool html) {
    // Returning early keeps an empty list on one line; the code below would put a line break
    // between the brackets.
    if (list.size() == 0) {
      out_ += "[]";
      return Ok();
    }
    out_ += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out_ += ',';
      NewLine(depth + 1);
      TRY(Value(list.items()[i], depth + 1, html));
    }
    // The closing bracket goes back to the depth of the list itself, one level less than its
    // elements.
    NewLine(depth);
    out_ += ']';
    return Ok();
  }

  Status Members(const Json& object, int depth, bool html) {
    if (object.size() == 0) {
      out_ += "{}";
      return Ok();
    }
    out_ += '{';
    for (size_t i = 0; i < object.size(); ++i) {
      if (i > 0) out_ += ',';
      NewLine(depth + 1);
      AppendString(out_, object.keys()[i], html || Html());
      out_ += style_.compact ? ":" : ": ";
      TRY(Value(object.items()[i], depth + 1, html));
    }
    NewLine(depth);
    out_ += '}';
    return Ok();
  }

  const JsonStyle& style_;
  std::string out_;
};

}  // namespace

Result<std::string> MarshalPy(const Json& value, const JsonStyle& style) {
  Encoder encoder(style);
  TRY(encoder.Value(value, 0, false));
  std::string out = encoder.Take();
  // Escapes written by the encoder are plain ASCII and pass through unchanged, so nothing is
  // escaped twice.
  if (style.ascii_only) return escapeNonASCII(out);
  return out;
}

std::string escapeNonASCII(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t pos = 0; pos < json.size();) {
    if (static_cast<unsigned char>(json[pos]) < 0x80) {
      out += json[pos++];
      continue;
    }
    const char32_t rune = NextRune(json, pos);
    if (rune > 0xFFFF) {
      // For U+1F600, v is 0xF600: the upper ten bits 0x3D give 0xD83D and the lower ten bits 0x200
      // give 0xDE00.
      const uint32_t v = rune - 0x10000;
      AppendHexEscape(out, 0xD800 + (v >> 10));
      AppendHexEscape(out, 0xDC00 + (v & 0x3FF));
    } else {
      AppendHexEscape(out, rune);
    }
  }
  return out;
}

}  // namespace dovrel
