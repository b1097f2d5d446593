// Whole-store properties of the memory commands: a project never changes
// another project's memories in a shared database, and a long run of
// writes leaves a consistent store with every replaced body in history.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"

namespace dovrel::testkit {
namespace {

using Json = nlohmann::ordered_json;

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// --- ownership ------------------------------------------------------------------

// Two projects, alpha and beta, in one database file.
class MemoryOwnership : public ::testing::Test {
 protected:
  std::string db() const { return dir_ / "shared.db"; }
  RunResult RunAs(const std::string& project, const std::vector<std::string>& args) {
    return RunDovrel(args, {{"KESTRIN_HOME", dir_ / "proj/kestrin"},
                            {"KESTRIN_DB", db()},
                            {"KESTRIN_PROJECT", project}});
  }
  int64_t RememberAs(const std::string& project, std::vector<std::string> args) {
    args.insert(args.begin(), "remember");
    args.push_back("--json");
    RunResult r = RunAs(project, args);
    EXPECT_EQ(r.status, 0) << r.err;
    Json doc = Json::parse(r.out, nullptr, false);
    return doc.is_object() ? doc.value("id", int64_t{-1}) : -1;
  }
  std::string Query(const std::string& sql) { return Trimmed(Sqlite(db(), sql)); }
  // The full SQL dump (schema, every row, the full-text shadow tables and
  // the AUTOINCREMENT counters): equal dumps mean nothing was written.

  TempDir dir_;
};

TEST_F(MemoryOwnership, AnotherProjectsMemoryIsReadButNeverChanged) {
  const int64_t theirs = RememberAs("beta", {"--body", "theirs", "Beta deploy notes"});
  // A memory of alpha with an archived version, then filed under beta (as
  // a relabel would), so that restore --force meets it.
  const int64_t moved = RememberAs("alpha", {"--body", "one", "Alpha cache notes"});
  ASSERT_EQ(RunAs("alpha", {"update", std::to_string(moved), "--body", "two"}).status, 0);
  const std::string hid =
      Query("SELECT id FROM mem_history WHERE mem_id=" + std::to_string(moved) + ";");
  Query("UPDATE memories SET project='beta' WHERE id=" + std::to_string(moved) + ";");

  struct Case {
    std::vector<std::string> args;
    int64_t id;
    std::string verb;
  };
  const std::string t = std::to_string(theirs);
  const std::vector<Case> cases = {
      {{"update", t, "--body", "x"}, theirs, "edit"},
      {{"update", t, "--pin"}, theirs, "edit"},
      {{"verify", t}, theirs, "verify"},
      {{"forget", t, "--force"}, theirs, "delete"},
      {{"promote", t, "--to", "elsewhere"}, theirs, "refile"},
      {{"remember", "--supersedes", t, "--body", "y", "Alpha replacement"}, theirs, "supersede"},
      {{"restore", hid, "--force"}, moved, "restore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
    ExpectRefusedUnchanged(
        db(), [&] { return RunAs("alpha", c.args); },
        "#" + std::to_string(c.id) + " belongs to 'beta', not 'alpha'. Refusing to " + c.verb +
            " another project's memory: leave them a note instead (kestrin note beta \"...\").");
  }

  // Reading is allowed.
  RunResult get = RunAs("alpha", {"get", t, "--json"});
  ASSERT_EQ(get.status, 0) << get.err;
  Json doc = Json::parse(get.out);
  EXPECT_EQ(doc["project"], "beta");
  EXPECT_EQ(doc["body"], "theirs");
  EXPECT_TRUE(RunAs("alpha", {"get", t}).out.starts_with("#" + t + " [global/note] tier N"));
  // beta itself may change it.
  EXPECT_EQ(RunAs("beta", {"update", t, "--pin"}).status, 0);
}

// --- a long scripted run ---------------------------------------------------------

// 200 remembers, 25 body updates, 25 overwrites by remember --update, 20
// forgets (ten of them of updated memories) and a restore of each forgotten
// one, all through the built binary in one shell script.
constexpr char kScript[] = R"SH(set -euo pipefail
D="$1"; DB="$2"
types=(note decision infra knowledge sop)
declare -a ids
for i in $(seq 1 200); do
  out=$("$D" remember --scope "area$((i % 7))" --type "${types[$((i % 5))]}" --source script \
        --body "original body $i" "fact $i in area$((i % 7))")
  id=${out#remembered #}; id=${id%% *}
  ids[$i]=$id
  echo "id $i $id"
done
for i in $(seq 1 25); do
  "$D" update "${ids[$i]}" --body "updated body $i" >/dev/null
done
for i in $(seq 26 50); do
  "$D" remember --update --scope "area$((i % 7))" --type "${types[$((i % 5))]}" \
    --source script --body "overwritten body $i" "fact $i in area$((i % 7))" >/dev/null
done
for i in $(seq 41 60); do
  "$D" forget "${ids[$i]}" --force --reason "cleanup $i" >/dev/null
done
for h in $(sqlite3 "$DB" "SELECT id FROM mem_history WHERE action='forget' ORDER BY id"); do
  "$D" restore "$h" >/dev/null
done
echo finished
)SH";

std::string BodyAfterEdits(int i) {
  if (i <= 25) return "updated body " + std::to_string(i);
  if (i <= 50) return "overwritten body " + std::to_string(i);
  return "original body " + std::to_string(i);
}

TEST(MemoryIntegrity, AScriptedRunLeavesAConsistentStore) {
  TempDir dir;
  const std::string home = dir / "proj/kestrin";
  const std::string db = home + "/kestrin.db";
  WriteFile(dir / "run.sh", kScript);
  const std::string command = "KESTRIN_HOME='" + home + "' bash '" + dir.path() + "/run.sh' '" +
                              DOVREL_BINARY + "' '" + db + "' > '" + dir.path() + "/out.txt' 2> '" +
                              dir.path() + "/err.txt'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(dir / "err.txt");
  EXPECT_EQ(Slurp(dir / "err.txt"), "[kestrin] initialized new database at " + db + "\n");

  std::map<int, int64_t> ids;  // script number -> memory id
  {
    std::istringstream lines(Slurp(dir / "out.txt"));
    std::string word;
    int i = 0;
    int64_t id = 0;
    while (lines >> word) {
      if (word == "id" && lines >> i >> id) ids[i] = id;
    }
    ASSERT_EQ(ids.size(), 200u);
    ASSERT_TRUE(Slurp(dir / "out.txt").ends_with("finished\n"));
  }

  auto query = [&](const std::string& sql) { return Trimmed(Sqlite(db, sql)); };
  EXPECT_EQ(query("PRAGMA integrity_check;"), "ok");
  // One full-text row per memory, under the same rowids, with its text.
  EXPECT_EQ(query("SELECT count(*) FROM memories;"), "200");
  EXPECT_EQ(query("SELECT count(*) FROM mem_fts;"), "200");
  EXPECT_EQ(query("SELECT id FROM memories EXCEPT SELECT rowid FROM mem_fts;"), "");
  EXPECT_EQ(query("SELECT rowid FROM mem_fts EXCEPT SELECT id FROM memories;"), "");
  EXPECT_EQ(query("SELECT count(*) FROM memories m JOIN mem_fts f ON f.rowid = m.id "
                  "WHERE f.title = m.title AND f.body = m.body;"),
            "200");
  EXPECT_EQ(query("SELECT count(*) FROM tombstones;"), "0");

  // Every memory ends with its last body; the forgotten ones came back.
  std::map<std::string, std::string> want;
  for (int i = 1; i <= 200; ++i) {
    want["fact " + std::to_string(i) + " in area" + std::to_string(i % 7)] = BodyAfterEdits(i);
  }
  std::map<std::string, std::string> got;
  {
    std::istringstream rows(query("SELECT title || '|' || body FROM memories;"));
    for (std::string line; std::getline(rows, line);) {
      const size_t bar = line.find('|');
      got[line.substr(0, bar)] = line.substr(bar + 1);
    }
  }
  EXPECT_EQ(got, want);

  // history shows every replaced body and every forgotten version.
  std::set<std::tuple<std::string, int64_t, std::string>> expected;
  for (int i = 1; i <= 25; ++i) {
    expected.insert({"update", ids[i], "original body " + std::to_string(i)});
  }
  for (int i = 26; i <= 50; ++i) {
    expected.insert({"overwrite", ids[i], "original body " + std::to_string(i)});
  }
  for (int i = 41; i <= 60; ++i) expected.insert({"forget", ids[i], BodyAfterEdits(i)});
  RunResult history = RunDovrel({"history", "--n", "1000", "--json"}, {{"KESTRIN_HOME", home}});
  ASSERT_EQ(history.status, 0) << history.err;
  Json doc = Json::parse(history.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << history.out;
  std::set<std::tuple<std::string, int64_t, std::string>> listed;
  for (const auto& row : doc["history"]) {
    listed.insert({row["action"].get<std::string>(), row["mem_id"].get<int64_t>(),
                   row["body"].get<std::string>()});
  }
  EXPECT_EQ(doc["history"].size(), 70u);
  EXPECT_EQ(listed, expected);

  const std::string text = RunDovrel({"history", "--n", "1000"}, {{"KESTRIN_HOME", home}}).out;
  for (int i = 1; i <= 50; ++i) {
    EXPECT_NE(text.find("\n      original body " + std::to_string(i) + "\n"), std::string::npos)
        << i;
  }

  // The full-text index agrees with its own content (an empty answer).
  EXPECT_EQ(query("INSERT INTO mem_fts(mem_fts) VALUES('integrity-check');"), "");
}

}  // namespace
}  // namespace dovrel::testkit
