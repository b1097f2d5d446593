/*
 * Takes the description fields given on a command line, writes them into the project's config, and
 * prints the result as text or JSON. The path runs from checking the arguments, through a working
 * copy of the config, to the saved file, then to the copy in store.env and finally to the shared
 * index. Both renderings read store.env.config, so they show the new values only because they run
 * after that copy is replaced. With no field given and no sync, nothing is written and the call
 * just displays what is there.
 */
#include "spine/describe.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "spine/index.h"

namespace dovrel {
namespace {

constexpr int64_t kStaleSpecSeconds = 10368000;  // 120 days

// One row of the table that ties an argument to its place in the config. The two member pointers
// pick the map and the argument, so one loop serves both maps; a further field needs only a
// further row. Note that the argument called text is stored under the key "about".
struct Field {
  std::map<std::string, std::string> Config::*map;
  const char* key;
  const std::string DescribeArgs::*value;
};

// The fields in the order they are screened and set.
constexpr Field kFields[] = {
    {&Config::context, "about", &DescribeArgs::text},
    {&Config::context, "stack", &DescribeArgs::stack},
    {&Config::context, "status", &DescribeArgs::status},
    {&Config::spec, "does", &DescribeArgs::does},
    {&Config::spec, "provides", &DescribeArgs::provides},
    {&Config::spec, "keywords", &DescribeArgs::keywords},
    {&Config::spec, "visibility", &DescribeArgs::visibility},
};

std::string ValueAt(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? "" : it->second;
}

std::string ValueOrNotSet(const std::string& value) { return value.empty() ? "(not set)" : value; }

std::string DescriptionText(const Store& store, int64_t now) {
  const Config& c = store.env.config;
  const std::string vis = visibility(store.env);
  // A missing or unparsable stamp becomes 0, which prints as "never" and also switches off the
  // staleness hint below.
  const int64_t updated = ParseDecimal(TrimSpace(ValueAt(c.spec, "updated_at"))).value_or(0);
  std::vector<std::string> lines = {
      "  project   " + store.env.project,
      "  root      " + store.env.SpineRoot(),
      "  about     " + ValueOrNotSet(ValueAt(c.context, "about")),
      "  does      " + ValueOrNotSet(ValueAt(c.spec, "does")),
      "  provides  " + ValueOrNotSet(ValueAt(c.spec, "provides")),
      "  stack     " + ValueOrNotSet(ValueAt(c.context, "stack")),
      "  keywords  " + ValueOrNotSet(ValueAt(c.spec, "keywords")),
      "  status    " + ValueOrNotSet(ValueAt(c.context, "status")),
      "  visible   " + vis +
          (vis == "listed" ? "  (other projects see only that this project exists)"
                           : "  (other projects can read the spec above)"),
      "  updated   " + (updated > 0 ? ISO(updated) : std::string("never")),
  };
  std::string text = Join(lines, "\n");
  std::vector<std::string> missing;
  if (ValueAt(c.context, "about").empty()) missing.push_back("about");
  if (ValueAt(c.spec, "does").empty()) missing.push_back("does");
  if (ValueAt(c.context, "stack").empty()) missing.push_back("stack");
  if (!missing.empty()) {
    // Missing fields take precedence over age, so at most one of the two hints appears.
    text += "\n\n  Other projects search this index before solving a problem twice. Missing: " +
            Join(missing, ", ") +
            ".\n  kestrin describe \"<one sentence>\" --does \"<what it is for>\" --provides "
            "\"<what others can use>\" \\\n      --stack \"<languages, stores>\" --keywords "
            "\"billing, invoices, tax\"";
  } else if (updated > 0 && now - updated > kStaleSpecSeconds) {
    // Whole days, rounded down: a spec 10,454,399 seconds old is one second short of 121 days and
    // is reported as 120 days old.
    text += fmt::format(
        "\n\n  This spec is {} days old. If it still fits, `kestrin describe --sync` restamps it.",
        (now - updated) / 86400);
  }
  return text;
}

Json DescriptionJson(const Store& store) {
  Json doc = Json::Object();
  doc.Set("project", Json(store.env.project));
  doc.Set("root", Json(store.env.SpineRoot()));
  for (const auto& [key, value] : store.env.config.context) doc.Set(key, Json(value));
  for (const auto& [key, value] : store.env.config.spec) {
    if (key == "updated_at") {
      doc.Set(key, Json(ParseDecimal(TrimSpace(value)).value_or(0)));
    } else {
      doc.Set(key, Json(value));
    }
  }
  return doc;
}

}  // namespace

Status Describe(Store& store, std::ostream& out, const DescribeArgs& args) {
  if (!args.visibility.empty() && args.visibility != "described" && args.visibility != "listed") {
    return Fail("--visibility must be one of described, listed");
  }
  // Edits go to a copy, so a field refused halfway through the loop leaves both the file and
  // store.env.config as they were, including the fields accepted before it.
  Config config = store.env.config;
  bool changed = false;
  for (const Field& f : kFields) {
    const std::string& value = args.*(f.value);
    // Empty means "not given", so an empty argument leaves the stored value alone and cannot clear
    // it.
    if (value.empty()) continue;
    TRY(GuardText(AllowSecret::kNo, {value}));
    (config.*(f.map))[f.key] = value;
    changed = true;
  }
  const int64_t now = store.env.Now();
  if (changed || args.sync) {
    config.spec["updated_at"] = std::to_string(now);
    // The file is saved first, so a failed save returns before the in-memory config changes.
    // RegisterProject must come last because it reads the new values from store.env.config.
    TRY(SaveConfig(store.env.here, config));
    store.env.config = std::move(config);
    RegisterProject(store);
  }
  return Out(out, args.json, DescriptionText(store, now), DescriptionJson(store), store.env.Now());
}

}  // namespace dovrel
