// The one JSON value model every command's --json output is built from, and
// the writer that turns it into exact bytes.
//
// Two kinds of object exist because the output distinguishes them:
//   - Object(): built like a map; keys are written in byte order.
//   - Record(): a fixed record such as a memory; fields are written in the
//     order they were added, and a field added with Omit::kWhenEmpty is left
//     out when its value is empty (empty text, 0, false, null, empty list or
//     object). A record may ask for "<", ">" and "&" inside its texts to be
//     written as \u003c, \u003e and \u0026 (memory records do).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace dovrel {

enum class Omit { kNever, kWhenEmpty };
enum class HtmlEscape { kNo, kYes };

class Json {
 public:
  enum class Type { kNull, kBool, kInt, kFloat, kPyFloat, kString, kList, kObject, kRecord };

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool b) : type_(Type::kBool), int_(b ? 1 : 0) {}
  Json(int i) : type_(Type::kInt), int_(i) {}
  Json(long i) : type_(Type::kInt), int_(i) {}
  Json(long long i) : type_(Type::kInt), int_(i) {}
  Json(double d) : type_(Type::kFloat), float_(d) {}
  Json(const char* s) : type_(Type::kString), string_(s) {}
  Json(std::string s) : type_(Type::kString), string_(std::move(s)) {}
  Json(std::string_view s) : type_(Type::kString), string_(s) {}
  // An absent optional is null.
  template <typename T>
  Json(const std::optional<T>& v) : Json(v ? Json(*v) : Json()) {}

  // A float whose whole-number values keep one decimal ("3.0").
  static Json PyFloat(double d);
  static Json List();
  static Json Object();
  static Json Record(HtmlEscape html = HtmlEscape::kNo);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_object() const { return type_ == Type::kObject; }
  bool is_record() const { return type_ == Type::kRecord; }
  bool is_list() const { return type_ == Type::kList; }
  bool as_bool() const { return int_ != 0; }
  int64_t as_int() const { return int_; }
  double as_double() const { return float_; }
  const std::string& as_string() const { return string_; }
  HtmlEscape html() const { return html_; }

  // Object: sets `key` (replacing an earlier value). Returns *this.
  Json& Set(std::string key, Json value);
  // Record: appends a field, or drops it when `omit` is kWhenEmpty and the
  // value IsEmpty(). Returns *this.
  Json& Add(std::string key, Json value, Omit omit = Omit::kNever);
  // List: appends an element. Returns *this.
  Json& Push(Json value);
  // On a null value, Set, Add and Push first turn it into an object (key
  // order), a record (no html escaping) or a list respectively; so a list
  // that is never pushed to stays null. Calling them on any other type is a
  // programming error.

  // Object or record: the value under `key`, or nullptr.
  const Json* Find(std::string_view key) const;
  // List: its elements. Object: values in key order. Record: fields in order.
  const std::vector<Json>& items() const { return items_; }
  // Object or record: keys parallel to items().
  const std::vector<std::string>& keys() const { return keys_; }
  size_t size() const { return items_.size(); }

  // True for the empty text, 0, false, null, and empty lists and objects.
  // A record is never empty.
  bool IsEmpty() const;

 private:
  Type type_ = Type::kNull;
  int64_t int_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<std::string> keys_;  // objects: kept sorted; records: in order
  std::vector<Json> items_;
  HtmlEscape html_ = HtmlEscape::kNo;
};

struct JsonStyle {
  std::string indent = "  ";
  // Escape "<", ">" and "&" in every text, not only inside records that ask.
  HtmlEscape html_everywhere = HtmlEscape::kNo;
  // Escape every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF).
  bool ascii_only = true;
  // One line without blanks between tokens ("{"a":1,"b":[]}"); `indent` is
  // then unused.
  bool compact = false;
};

// Encodes `value` with the layout rules of the program's JSON output. Fails
// only for a float that is not finite. The result has no trailing line feed.
Result<std::string> MarshalPy(const Json& value, const JsonStyle& style = {});

// Returns UTF-8 JSON text with every non-ASCII character written as \uXXXX
// (a UTF-16 surrogate pair above U+FFFF). Invalid bytes become \ufffd.
std::string escapeNonASCII(std::string_view json);

}  // namespace dovrel
