// The `env` and `context` commands over the context facts.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "base/unicode.h"
#include "memory/guards.h"
#include "memory/secrets.h"
#include "session/facts.h"

namespace dovrel {
namespace {


Json ContextJson(const std::map<std::string, std::string>& context) {
  Json entries = Json::Object();
  for (const auto& [key, value] : context) entries.Set(key, RedactSecrets(value));
  Json doc = Json::Object();
  doc.Set("context", std::move(entries));
  return doc;
}

std::string ContextListing(const std::map<std::string, std::string>& context) {
  if (context.empty()) return "(no project context set; kestrin context set <key> <value>)";
  std::vector<std::string> lines;
  for (const auto& [key, value] : context) {
    lines.push_back(fmt::format("  {:<12} {}", key, RedactSecrets(value)));
  }
  return Join(lines, "\n");
}

// Saves `config` and makes it the store's own, so later steps of the same
// run see the change.
Status SaveContext(Store& store, Config config) {
  TRY(SaveConfig(store.env.ConfigHome(), config));
  store.env.config = std::move(config);
  return Ok();
}

}  // namespace

Status EnvBlock(Store& store, std::ostream& out, bool json, std::string_view how_found) {
  Json facts = contextFacts(store);
  // When nothing names the home, which kestrin answered depends on where
  // the command ran, so it says how it was found.
  if (!how_found.empty()) facts.Set("kestrin_home_found", Json(how_found));
  std::vector<std::string> lines = {kHeadingRule, UpperSimple(store.env.project) + " — CONTEXT", kHeadingRule};
  for (std::string& line : contextLines(facts)) lines.push_back(std::move(line));
  if (!how_found.empty()) {
    lines.push_back(fmt::format("  home      {} ({})", store.env.here, how_found));
  }
  lines.push_back("");
  lines.push_back(
      "Re-run `kestrin env` if this session has been idle: the clock above is from when it was "
      "generated.");
  // The facts carry their own "now", so Out adds no time stamp to them.
  return Out(out, json, Join(lines, "\n"), facts, store.env.Now());
}

Status Context(Store& store, std::ostream& out, std::string_view sub, std::string_view key,
               std::string_view value, bool json) {
  std::string text;
  if (sub == "set") {
    TRY(CheckToken("context key", key));
    TRY(GuardText(AllowSecret::kNo, {value}));
    Config config = store.env.config;
    config.context[std::string(key)] = std::string(value);
    TRY(SaveContext(store, std::move(config)));
    text = fmt::format("context {} = {}", key, value);
  } else if (sub == "rm") {
    Config config = store.env.config;
    if (config.context.erase(std::string(key)) == 0) {
      return Fail("no context key {}", Repr(key));
    }
    TRY(SaveContext(store, std::move(config)));
    text = fmt::format("removed context key {}", Repr(key));
  } else {
    text = ContextListing(store.env.config.context);
  }
  return Out(out, json, text, ContextJson(store.env.config.context), store.env.Now());
}

}  // namespace dovrel
