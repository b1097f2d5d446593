/*
 * Carries out one add, rm or listing on a declaration map. A change is made on a copy of the
 * store's configuration, saved to disk, and moved into the store only after the save succeeds, so
 * an early return through TRY leaves the store's copy as it was. Descriptions go through
 * RedactSecrets on output although Declare guards them on input, because the map may also come
 * from a kestrin.json written by hand.
 */
#include "activity/registry.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/output.h"
#include "base/text.h"
#include "base/unicode.h"
#include "memory/guards.h"
#include "memory/secrets.h"
#include "store/env.h"

namespace dovrel {
namespace {

using DeclMap = std::map<std::string, std::string>;

// The nouns the messages use for one declaration map.
struct Nouns {
  std::string_view one;   // "scope"
  std::string_view many;  // "scopes", also the kestrin.json and JSON key
};

Nouns NounsOf(Declared which) {
  if (which == Declared::kKinds) return {"kind", "kinds"};
  return {"scope", "scopes"};
}

DeclMap& MapOf(Config& config, Declared which) {
  return which == Declared::kKinds ? config.kinds : config.scopes;
}

// Left-aligns `text` in `width` characters (not bytes), as the listing's
// column is counted.
Status Declare(DeclMap& map, std::string_view name, std::string_view desc, std::string_view noun) {
  // The trimmed copy serves only this test, so " * " is refused too; the name goes on untrimmed to
  // the token check and the map.
  std::string_view trimmed = TrimSpace(name);
  if (trimmed == "*" || trimmed == "**") {
    return Fail("{} matches every {} and would disable the check", Repr(name), noun);
  }
  // A pattern must be a valid token once its wildcards are read as letters,
  // so "deploy:*" passes where "deploy/*" does not.
  std::string as_token(name);
  for (char& c : as_token) {
    if (c == '*') c = 'x';
  }
  TRY(CheckToken(noun, as_token));
  // There is no override here, unlike log with its --allow-secret flag.
  TRY(GuardText(AllowSecret::kNo, {desc}));
  map[std::string(name)] = std::string(desc);
  return Ok();
}

// The lookup is exact: with "svc:*" declared, removing "svc:x" fails, since patterns are not
// matched here.
Status Undeclare(DeclMap& map, std::string_view name, std::string_view noun) {
  auto it = map.find(std::string(name));
  if (it == map.end()) return Fail("{} {} is not declared", noun, Repr(name));
  map.erase(it);
  return Ok();
}

// An empty map still yields its key with an empty object, so JSON readers find "scopes" or "kinds"
// either way.
Json MapJson(const DeclMap& map, std::string_view key) {
  Json names = Json::Object();
  for (const auto& [name, desc] : map) names.Set(name, Json(RedactSecrets(desc)));
  Json doc = Json::Object();
  doc.Set(std::string(key), std::move(names));
  return doc;
}

std::string DeclListing(const DeclMap& map, Nouns nouns) {
  if (map.empty()) return fmt::format("(no {} declared in kestrin.json)", nouns.many);
  std::vector<std::string> lines;
  for (const auto& [name, desc] : map) {
    // A name longer than 24 characters is not cut; it pushes its description to the right.
    lines.push_back(fmt::format("  {} {}", PadRight(name, 24), RedactSecrets(desc)));
  }
  return Join(lines, "\n");
}

}  // namespace

Status Registry(Store& store, std::ostream& out, std::string_view sub, std::string_view name,
                std::string_view desc, Declared which, bool json) {
  Nouns nouns = NounsOf(which);
  Config config = store.env.config;
  // This refers into the local copy, so edits below do not reach the store yet.
  DeclMap& map = MapOf(config, which);

  if (sub != "add" && sub != "rm") {
    return Out(out, json, DeclListing(map, nouns), MapJson(map, nouns.many), store.env.Now());
  }
  if (sub == "add") {
    TRY(Declare(map, name, desc, nouns.one));
  } else {
    TRY(Undeclare(map, name, nouns.one));
  }
  TRY(SaveConfig(store.env.ConfigHome(), config));
  store.env.config = std::move(config);

  // Taken afresh from the store, because `map` refers into the config that was just moved from.
  const DeclMap& saved = MapOf(store.env.config, which);
  std::string text =
      fmt::format("{} {} {}", sub == "add" ? "declared" : "undeclared", nouns.one, Repr(name));
  return Out(out, json, text, MapJson(saved, nouns.many), store.env.Now());
}

}  // namespace dovrel
