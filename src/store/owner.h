// The person the session texts address. The axioms, the brief, notes, the
// global view and the MCP instructions name the one person whose word
// counts; the "owner" key of kestrin.json puts that person's name in them.
//
// The owner is kept in kestrin.json beside the store's configuration but is
// not part of it: it is read here on its own, and every save of the
// configuration (SaveConfig) keeps it as it is.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "store/env.h"

namespace dovrel {

// The "owner" text of <home>/kestrin.json (its key matched without regard
// to case), as written; "" when the file, the key or a text is missing.
std::string ReadOwner(const std::string& home);

// Writes `owner` into <home>/kestrin.json, keeping every other key, with
// SaveConfig's format and refusals (a file that is not a JSON object is
// never replaced).
Status SaveOwner(const std::string& home, const std::string& owner);

// The owner of the environment's kestrin.json (the one its configuration
// is read from), trimmed; "" when unset, or when it is not one line of
// printable text (it is printed into every brief).
std::string OwnerName(const Env& env);

// `text` addressed to `owner`: unchanged when `owner` is empty; otherwise
// the built-in name (and the sentences built around its pronoun, and "this
// person") name `owner`, worded so that they read with any name.
std::string Addressed(std::string_view text, std::string_view owner);

// Addressed(text, OwnerName(env)).
std::string AddressedFor(const Env& env, std::string_view text);

}  // namespace dovrel
