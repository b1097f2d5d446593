#include "hygiene/snapshot.h"

#include <fmt/format.h>

#include <set>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "memory/record.h"
#include "memory/secrets.h"

namespace dovrel {
namespace {

constexpr std::string_view kGuardrailTypes[] = {"policy", "constraint"};
constexpr int64_t kDefaultPerScope = 12;

std::string SelectSql(std::string_view conditions) {
  return fmt::format("SELECT {}, 0 FROM memories m WHERE m.project = ?{}",
                     prefixed(kMemoryColumns, "m"), conditions);
}

void WriteSection(std::vector<std::string>& lines, std::string_view title,
                  const std::vector<Memory>& memories) {
  if (memories.empty()) return;
  lines.push_back(fmt::format("## {}", title));
  lines.push_back("");
  for (Memory m : memories) {
    // The mirror may be committed or shared: a stored secret stays hidden.
    RedactMemory(m);
    std::string mark = m.confidence == "reported" ? "" : " `" + m.confidence + "`";
    lines.push_back(
        fmt::format("- **{}** `#{}` `{}/{}`{}", m.title, m.id, m.scope, m.mem_type, mark));
    for (const std::string& line : Split(m.body, "\n")) lines.push_back("  " + line);
  }
  lines.push_back("");
}

Result<std::string> Render(Store& store, int64_t per_scope) {
  const std::string& p = store.env.project;
  std::vector<std::string> lines = {
      fmt::format("<!-- {} ON {}. DO NOT EDIT.", kSnapshotMarker, ISO(store.env.Now())),
      "     Edit the kestrin (kestrin remember / update / forget) and regenerate. -->",
      fmt::format("# {} — kestrin snapshot", p),
      "",
  };
  // Ties in importance keep the order the memories were stored in, whatever
  // index the query runs on: the file is committed, and must not churn.
  ASSIGN_OR_RETURN(std::vector<Memory> pinned,
                   scanMemories(store.db,
                                SelectSql(" AND pinned=1 AND superseded_by IS NULL ORDER BY "
                                          "importance DESC, id"),
                                p));
  ASSIGN_OR_RETURN(std::vector<Memory> guardrails,
                   scanMemories(store.db,
                                SelectSql(" AND mem_type IN (?,?) AND superseded_by IS NULL ORDER BY "
                                          "importance DESC, id"),
                                p, kGuardrailTypes[0], kGuardrailTypes[1]));
  WriteSection(lines, "Guardrails", guardrails);
  std::set<int64_t> guardrail_ids;
  for (const Memory& m : guardrails) guardrail_ids.insert(m.id);
  std::erase_if(pinned, [&](const Memory& m) { return guardrail_ids.contains(m.id); });
  WriteSection(lines, "Pinned", pinned);

  ASSIGN_OR_RETURN(Statement scopes,
                   store.db.Prepare("SELECT DISTINCT scope FROM memories WHERE project = ? AND "
                                    "superseded_by IS NULL ORDER BY scope"));
  TRY(scopes.BindAll(p));
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, scopes.Step());
    if (!has_row) break;
    std::string scope = scopes.Text(0);
    ASSIGN_OR_RETURN(
        std::vector<Memory> memories,
        scanMemories(store.db,
                     SelectSql(" AND scope=? AND superseded_by IS NULL AND pinned=0 AND mem_type NOT "
                            "IN (?,?) ORDER BY importance DESC, updated_at DESC, id DESC LIMIT ?"),
                     p, scope, kGuardrailTypes[0], kGuardrailTypes[1],
                     per_scope > 0 ? per_scope : kDefaultPerScope));
    WriteSection(lines, scope, memories);
  }
  std::string doc = Join(lines, "\n");
  while (!doc.empty() && (doc.back() == ' ' || doc.back() == '\t' || doc.back() == '\n')) {
    doc.pop_back();
  }
  return doc + "\n";
}

}  // namespace

Status Snapshot(Store& store, std::ostream& out, const SnapshotArgs& a) {
  ASSIGN_OR_RETURN(std::string doc, Render(store, a.per_scope));
  if (a.out.empty()) {
    Json json = Json::Object();
    json.Set("markdown", Json(doc));
    // The document ends in its own line feed; Out adds the one a result ends with.
    std::string_view text(doc);
    text.remove_suffix(1);
    return Out(out, a.json, text, json, store.env.Now());
  }
  TRY(GuardOutside(store.env, a.out, a.allow_outside ? AllowOutside::kYes : AllowOutside::kNo));
  const std::string target = realpath(a.out);
  TRY(GuardOutfile(target, kSnapshotMarker, a.force ? ForceOverwrite::kYes : ForceOverwrite::kNo,
                   a.out));
  TRY(GuardPlaintextOut(store.env.Ctx(), target,
                        a.allow_tracked ? AllowTracked::kYes : AllowTracked::kNo, a.out));
  TRY(ReplaceFile(target, doc));

  Json json = Json::Object();
  json.Set("bytes", Json(static_cast<int64_t>(doc.size())));
  json.Set("out", Json(a.out));
  return Out(out, a.json,
             fmt::format("wrote {} (mode 600, {} bytes of cleartext memory)", a.out, doc.size()),
             json, store.env.Now());
}

}  // namespace dovrel
