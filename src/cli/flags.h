// The command-line flag set. Each command registers its flags on a fresh
// FlagSet bound to the fields of its argument record; Parse then fills them.
//
// Syntax: "-name" and "--name" are the same flag; a value follows after "="
// in the same word or, for every kind but switches, as the next word (even
// when that word begins with a dash). A switch is set by its bare name or
// explicitly with "=true"/"=false" and the other boolean spellings. "--"
// ends the flags of one Parse call; a lone "-" is not a flag. "-h"/"-help"
// ask for the listing unless such a flag is registered.
//
// Errors are returned, never fatal: the set writes the message as one line
// and then the flag listing to its output stream, and returns the error with
// the same message ("flag: help requested", coded kHelpRequested, for a help
// request, after writing the listing alone).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace dovrel {

// A repeatable text flag: every occurrence appends its value. Its text form
// is the values joined by ",".
struct multiFlag {
  std::vector<std::string> values;
  std::string String() const;
};

enum class FlagKind { kBool, kInt, kFloat, kString, kMulti };

// A flag's name or help text as a flag set keeps it, without a copy: a
// literal, or (Kept) a text the caller knows outlives the set, such as
// another set's flag. No std::string converts to it, so a temporary text
// cannot be kept by mistake.
class FlagText {
 public:
  FlagText(const char* literal) : text_(literal) {}  // implicit: a literal converts
  static FlagText Kept(std::string_view text) { return FlagText(text); }
  std::string_view view() const { return text_; }

 private:
  explicit FlagText(std::string_view text) : text_(text) {}
  std::string_view text_;
};

struct Flag {
  std::string_view name;     // the registering code's literal (see FlagSet)
  std::string_view help;     // likewise
  std::string default_text;  // the default in text form ("false", "0", "2.5", "")
  FlagKind kind;
  std::optional<int64_t> minimum = std::nullopt;  // an integer flag's smallest accepted value
  bool set = false;                               // given on the command line

  bool IsBoolSwitch() const { return kind == FlagKind::kBool; }
};

class FlagSet {
 public:
  // `output` receives error lines and listings; nullptr discards them.
  FlagSet(std::string name, std::ostream* output);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  // Registration. `target` must outlive the set; it is set to the default
  // now and overwritten by Parse. Registering a name twice replaces the
  // earlier flag. A name and a help text are literals, which the set keeps
  // without a copy: every command builds its set afresh.
  void Bool(FlagText name, bool* target, bool def, FlagText help);
  void Int(FlagText name, int64_t* target, int64_t def, FlagText help);
  // An integer flag that refuses a given value below `minimum` ("value out
  // of range"); its default may lie below, meaning "not given".
  void IntAtLeast(FlagText name, int64_t* target, int64_t def, int64_t minimum, FlagText help);
  void Float(FlagText name, double* target, double def, FlagText help);
  void String(FlagText name, std::string* target, std::string def, FlagText help);
  // A repeatable flag keeps the values `target` already holds (normally
  // none) as its default, and Parse appends to them.
  void Multi(FlagText name, multiFlag* target, FlagText help);

  // Parses flags from the front of `args`, stopping at the first word that
  // is not a flag (returned with everything after it) or after a "--"
  // (which is consumed). Returns the unparsed words, or the parse error.
  Result<std::vector<std::string>> Parse(std::span<const std::string> args);

  // "Usage of <name>:" ("Usage:" for an unnamed set) and one entry per flag
  // in byte order of the names: "  -name kind", a tab (on the same line for
  // a one-letter switch, else on the next after four blanks), the help text
  // and " (default ...)" when the default is not the kind's zero value.
  std::string Usage() const;

  const std::string& name() const { return name_; }
  // The registered flags in byte order of their names.
  std::vector<const Flag*> Flags() const;
  // The flag called `name`, or nullptr.
  const Flag* Lookup(std::string_view name) const;

 private:
  // A registered flag and the variable its values are stored in; defined
  // out of line because it holds the type-erased target.
  struct Entry;

  // Parses the flag at the front of `args`, consuming it (and its value
  // word). Returns false when parsing stops: `args` is empty, starts with a
  // non-flag word, or started with "--" (consumed).
  Result<bool> ParseOne(std::span<const std::string>& args);
  // Writes `message` as one line and then the listing; returns the error.
  Error Failf(std::string message);
  void Write(std::string_view text) const;
  Entry* Find(std::string_view name);
  const Entry* Find(std::string_view name) const;
  void Register(Entry entry);

  std::string name_;
  std::ostream* output_;
  std::vector<Entry> entries_;  // in registration order
};

// `value` when the flag called `name` was given on the command line,
// nullopt otherwise: for flags whose absence means "leave it as it is".
template <typename T>
std::optional<T> IfGiven(const FlagSet& flags, std::string_view name, const T& value) {
  const Flag* flag = flags.Lookup(name);
  return flag != nullptr && flag->set ? std::optional<T>(value) : std::nullopt;
}

}  // namespace dovrel
