// The scopes and event kinds a project declares in kestrin.json, each with a
// one-line description: the `scope` and `kind` commands.
#pragma once

#include <ostream>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace dovrel {

// Which declaration map of kestrin.json a registry command edits.
enum class Declared { kScopes, kKinds };

// Runs one registry sub-command on the scopes or the kinds:
//   "add": declares `name` (a literal or a pattern where "*" stands for any
//          run of characters) with `desc`, replacing an earlier description;
//          refuses "*" and "**", and names that are not tokens once every
//          "*" is read as a letter.
//   "rm":  removes `name`; refuses a name that is not declared.
//   anything else: lists the declarations, writing nothing.
// After add or rm the whole configuration is saved to kestrin.json in the
// store's home and becomes store.env.config; on any failure kestrin.json and
// the store's copy keep their previous content and nothing is printed.
// JSON: {"scopes"|"kinds": the declared map after the change}.
Status Registry(Store& store, std::ostream& out, std::string_view sub, std::string_view name,
                std::string_view desc, Declared which, bool json);

}  // namespace dovrel
