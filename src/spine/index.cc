/*
 * Keeps the shared table of projects current and reads it back for the others. A project writes
 * one row about itself, keyed by its root directory and built from its config and memory count,
 * and drops rows whose directories have gone. Reading returns the other projects' rows with the
 * details of listed-only ones blanked. These functions report no errors: a failure ends in an
 * unchanged table, a zero or a shorter list, so callers need not handle one.
 */
#include "spine/index.h"

#include <sys/stat.h>

#include <map>

#include "base/files.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/unicode.h"
#include "store/meta.h"

namespace dovrel {
namespace {

std::string Lookup(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? "" : it->second;
}

}  // namespace

Json Sibling::ToJson() const {
  Json j = Json::Record();
  j.Add("name", name);
  j.Add("root", root);
  j.Add("memories", memories);
  j.Add("about", about);
  j.Add("stack", stack);
  j.Add("listed_only", listed_only);
  j.Add("synced", synced);
  return j;
}

// Case and surrounding spaces are ignored, so " Listed " gives "listed". Any other value,
// including a missing or misspelt one, gives "described", which shares more.
std::string visibility(const Env& env) {
  std::string v = LowerSimple(TrimSpace(Lookup(env.config.spec, "visibility")));
  return v == "listed" ? v : "described";
}

// Returns how many registered roots are not directories at this moment. A project on an unmounted
// disk counts as gone too; it gets its row back when it next registers.
int64_t pruneIndex(Database& spine) {
  // Roots are collected first and deleted afterwards, so the table does not change under a running
  // SELECT. The inner block ends the statement before the first DELETE.
  std::vector<std::string> gone;
  {
    Result<Statement> stmt = spine.Prepare("SELECT root FROM projects");
    if (!stmt) return 0;
    for (;;) {
      Result<bool> row = stmt->Step();
      if (!row || !*row) break;
      std::string root = stmt->Text(0);
      if (!IsDirectory(root)) gone.push_back(std::move(root));
    }
  }
  for (const std::string& root : gone) {
    (void)spine.Run("DELETE FROM projects WHERE root=?", root);
  }
  return static_cast<int64_t>(gone.size());
}

void RegisterProject(Store& store) {
  // A spine that exists but cannot be written here (made read-only on
  // purpose) is not worth a warning at every session start.
  struct stat st {};
  // Only a spine file that exists and cannot be written stops here. One that does not exist yet
  // passes on to spineConnect, and a shared environment skips the test.
  if (!store.env.shared && stat(store.env.global_db.c_str(), &st) == 0 &&
      !spineFileWritable(store.env)) {
    return;
  }
  Result<Database*> spine = spineConnect(store, SpineUse::kWrite);
  if (!spine) return;
  Result<int64_t> memories =
      count(store, "SELECT COUNT(*) FROM memories WHERE project=? AND superseded_by IS NULL",
            store.env.project);
  // If the count fails, the old row is better left alone than overwritten with a false number.
  if (!memories) return;

  const Config& config = store.env.config;
  const int64_t spec_updated_at =
      ParseDecimal(TrimSpace(Lookup(config.spec, "updated_at"))).value_or(0);
  Database& db = **spine;
  // Pruning and the upsert share one transaction, so readers see both or neither. Returning
  // without Commit undoes the deletions as well.
  Result<Transaction> tx = db.Begin();
  if (!tx) return;
  pruneIndex(db);
  // The conflict on root makes repeated registration an update: a renamed project in the same
  // directory keeps its single row and gets the new name. Scopes are stored as an empty string, so
  // they stay private to the project.
  Status written = db.Run(
      "INSERT INTO projects(root,name,description,does,provides,keywords,stack,status,"
      "visibility,scopes,memories,spec_updated_at,last_seen) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?) "
      "ON CONFLICT(root) DO UPDATE SET name=excluded.name, description=excluded.description, "
      "does=excluded.does, provides=excluded.provides, keywords=excluded.keywords, "
      "stack=excluded.stack, status=excluded.status, visibility=excluded.visibility, "
      "scopes=excluded.scopes, memories=excluded.memories, "
      "spec_updated_at=excluded.spec_updated_at, last_seen=excluded.last_seen",
      store.env.SpineRoot(), store.env.project, Lookup(config.context, "about"),
      Lookup(config.spec, "does"), Lookup(config.spec, "provides"), Lookup(config.spec, "keywords"),
      Lookup(config.context, "stack"), Lookup(config.context, "status"), visibility(store.env), "",
      *memories, spec_updated_at, store.env.Now());
  // Registration is bookkeeping: whatever fails here must not fail the
  // command that asked for it, and the transaction rolls back on its own.
  if (written) (void)tx->Commit();
}

// Most recently seen first. Without a readable spine the list is empty, and a step that fails
// midway gives the rows read so far.
std::vector<Sibling> OtherProjects(Store& store) {
  std::vector<Sibling> siblings;
  Database* spine = spineForReading(store);
  if (spine == nullptr) return siblings;
  Result<Statement> stmt = spine->Prepare(
      "SELECT name, root, description, stack, visibility, memories, last_seen FROM projects "
      "WHERE root <> ? ORDER BY last_seen DESC");
  if (!stmt || !stmt->Bind(1, store.env.SpineRoot())) return siblings;
  const int64_t now = store.env.Now();
  for (;;) {
    Result<bool> row = stmt->Step();
    if (!row || !*row) break;
    Sibling s;
    s.name = stmt->Text(0);
    s.root = stmt->Text(1);
    s.about = stmt->Text(2);
    s.stack = stmt->Text(3);
    s.memories = stmt->Int(5);
    // The exact comparison is enough because RegisterProject stores the value already normalised
    // by visibility(). Name, root and memory count are still given.
    if (stmt->Text(4) == "listed") {
      s.about.clear();
      s.stack.clear();
      s.listed_only = true;
    }
    s.synced = HumanGap(now - stmt->Int(6));
    siblings.push_back(std::move(s));
  }
  return siblings;
}

}  // namespace dovrel
