// Linked git worktrees (`git worktree add`) share the main worktree's store:
// real repositories, the built binary, and the hook commands run the way
// the agent runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace dovrel::testkit {
namespace {

namespace fs = std::filesystem;

const std::string kWorktreeNext =
    "\nNext:\n"
    "  dovrel bootstrap               seed it from this project's past sessions\n"
    "  dovrel remember --title \"...\"  store the first fact\n"
    "  dovrel brief                   what a session will see\n";

const std::string kPrompt = R"({"prompt":"which postgres version are we on?","session_id":"x"})";

// Git with no system or user configuration in play, and an identity of its
// own for commits.
const std::map<std::string, std::optional<std::string>> kGitEnv = {
    {"GIT_CONFIG_NOSYSTEM", "1"},     {"GIT_CONFIG_GLOBAL", "/dev/null"},
    {"GIT_AUTHOR_NAME", "Tester"},    {"GIT_AUTHOR_EMAIL", "tester@example.com"},
    {"GIT_COMMITTER_NAME", "Tester"}, {"GIT_COMMITTER_EMAIL", "tester@example.com"},
};

// A repository "app" with one commit; linked worktrees are added beside it.
class Worktrees : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app());
    Git({"init", "-q", "-b", "main"});
    WriteFile(app() + "/README", "the app\n");
    Git({"add", "-A"});
    Git({"commit", "-q", "-m", "first"});
  }

  std::string app() const { return dir_ / "app"; }
  std::string fix() const { return dir_ / "app-fix"; }
  static std::string HomeOf(const std::string& tree) { return tree + "/kestrin"; }
  std::string mainDb() const { return HomeOf(app()) + "/kestrin.db"; }

  void Git(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "-C", app()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunProgram(argv, kGitEnv);
    ASSERT_EQ(r.status, 0) << "git " << args.front() << ": " << r.err;
  }

  // `init` in the main worktree, committed: kestrin.json, .gitignore and the
  // hooks then come with every worktree.
  void InitMainAndCommit() {
    ASSERT_EQ(RunDovrel({"init", app()}).status, 0);
    Git({"add", "-A"});
    Git({"commit", "-q", "-m", "kestrin"});
  }

  void AddWorktree(const std::string& path, const std::string& branch) {
    Git({"worktree", "add", "-q", "-b", branch, path});
  }

  // Runs dovrel with the kestrin home of the worktree `tree`.
  static RunResult In(const std::string& tree, const std::vector<std::string>& args) {
    return RunDovrel(args, {{"KESTRIN_HOME", HomeOf(tree)}});
  }

  // A memory the prompt in kPrompt finds, among others it does not: a word
  // counts for the hook only when at most half of the store holds it.
  static void RememberTheEngine(const std::string& tree) {
    for (const char* title : {"Invoice numbering", "Cart totals", "Shipping zones"}) {
      ASSERT_EQ(In(tree, {"remember", "--body", "routine", title}).status, 0);
    }
    ASSERT_EQ(In(tree, {"remember", "--type", "decision", "--body", "postgres 16, not mysql",
                        "Database engine"})
                  .status,
              0);
  }

  // The hook command the agent runs in `tree` for `event`, as wired there.
  static std::string WiredCommand(const std::string& tree, const std::string& event) {
    auto settings = nlohmann::json::parse(Slurp(tree + "/.claude/settings.json"));
    return settings["hooks"][event][0]["hooks"][0]["command"].get<std::string>();
  }

  static std::string StoreCount(const std::string& db) {
    return Sqlite(db, "SELECT COUNT(*) FROM memories;");
  }

  TempDir dir_;
};

const std::string kEngineHint =
    "\n[app kestrin] possibly relevant memories (kestrin get <id> for the full text):\n"
    "  #4 [global/decision] Database engine — postgres 16, not mysql\n";

TEST_F(Worktrees, HookInALinkedWorktreeRecallsWhatTheMainWorktreeRemembered) {
  InitMainAndCommit();
  RememberTheEngine(app());
  AddWorktree(fix(), "fix");

  const std::string command = WiredCommand(fix(), "UserPromptSubmit");
  EXPECT_EQ(command, "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel hook-recall");
  RunResult hook = RunAsAgent(command, fix(), kPrompt);
  ASSERT_EQ(hook.status, 0) << hook.err;
  EXPECT_EQ(hook.err, "");
  EXPECT_NE(hook.out.find(kEngineHint), std::string::npos) << hook.out;

  EXPECT_FALSE(fs::exists(HomeOf(fix()) + "/kestrin.db"));
}

TEST_F(Worktrees, WhatALinkedWorktreeRememberedOutlivesIt) {
  InitMainAndCommit();
  AddWorktree(fix(), "fix");
  RunResult r = In(fix(), {"remember", "--type", "gotcha", "--body", "retry the login twice",
                           "Flaky login test"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  WriteFile(fix() + "/work-in-progress.txt", "uncommitted\n");  // --force is needed

  Git({"worktree", "remove", "--force", fix()});
  ASSERT_FALSE(fs::exists(fix()));

  RunResult got = In(app(), {"--json", "get", "1"});
  ASSERT_EQ(got.status, 0) << got.err;
  auto memory = nlohmann::json::parse(got.out);
  EXPECT_EQ(memory["title"], "Flaky login test");
  EXPECT_EQ(memory["body"], "retry the login twice");
  EXPECT_EQ(memory["project"], "app");  // the main worktree's label, not "app-fix"
}

TEST_F(Worktrees, EnvSaysTheStoreIsSharedAndTheTreeIsTheWorktrees) {
  InitMainAndCommit();
  AddWorktree(fix(), "fix");

  RunResult text = In(fix(), {"env"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("\n  project   app at " + fix() + "\n  git       fix · "),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n  kestrin   " + mainDb() + " (shared with the main worktree at " +
                          app() + ")\n"),
            std::string::npos)
      << text.out;

  auto facts = nlohmann::json::parse(In(fix(), {"env", "--json"}).out);
  EXPECT_EQ(facts["project"], "app");
  EXPECT_EQ(facts["db"], mainDb());
  EXPECT_EQ(facts["main_worktree"], app());
  EXPECT_EQ(facts["kestrin_dir"], HomeOf(fix()));
  EXPECT_EQ(facts["project_root"], fix());
  EXPECT_EQ(facts["git_branch"], "fix");

  // The main worktree itself says nothing of sharing.
  auto main_facts = nlohmann::json::parse(In(app(), {"env", "--json"}).out);
  EXPECT_EQ(main_facts["db"], mainDb());
  EXPECT_FALSE(main_facts.contains("main_worktree"));
  EXPECT_EQ(In(app(), {"env"}).out.find("shared with"), std::string::npos);
}

TEST_F(Worktrees, InitInALinkedWorktreeWiresHooksAndMakesNoDatabaseThere) {
  // The main worktree has its kestrin, none of it committed.
  ASSERT_EQ(RunDovrel({"init", app()}).status, 0);
  RememberTheEngine(app());
  AddWorktree(fix(), "fix");

  RunResult init = RunDovrel({"init", fix()});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.err, "");
  EXPECT_EQ(init.out,
            "kestrin ready at " + mainDb() + ": the store of the main worktree " + app() +
                ", shared with this one\n"
                "  + .gitignore entry for kestrin/kestrin.db\n"
                "  + SessionStart hook -> KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel "
                "brief\n"
                "  + UserPromptSubmit hook -> KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel "
                "hook-recall\n" +
                kWorktreeNext);
  // Not even a kestrin.json: the main worktree's is the store's.
  EXPECT_FALSE(fs::exists(HomeOf(fix())));

  RunResult hook = RunAsAgent(WiredCommand(fix(), "UserPromptSubmit"), fix(), kPrompt);
  ASSERT_EQ(hook.status, 0) << hook.err;
  EXPECT_NE(hook.out.find(kEngineHint), std::string::npos) << hook.out;

  RunResult again = RunDovrel({"--json", "init", fix()});
  ASSERT_EQ(again.status, 0) << again.err;
  auto report = nlohmann::json::parse(again.out);
  EXPECT_TRUE(report["created"].is_null());
  EXPECT_EQ(report["db"], mainDb());
  EXPECT_EQ(report["main_worktree"], app());
  EXPECT_EQ(report["project"], "app");
  EXPECT_FALSE(fs::exists(HomeOf(fix())));
}

TEST_F(Worktrees, InitInALinkedWorktreeOfAFreshRepositoryCreatesTheMainStore) {
  AddWorktree(fix(), "fix");
  RunResult init = RunDovrel({"init", fix(), "--no-hook", "--no-gitignore"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.err, "[kestrin] initialized new database at " + mainDb() + "\n");
  EXPECT_EQ(init.out, "kestrin ready at " + mainDb() + ": the store of the main worktree " + app() +
                          ", shared with this one\n"
                          "  + kestrin.json for 'app'\n"
                          "  + kestrin.db at schema v12 in the main worktree\n" +
                          kWorktreeNext);
  // kestrin.json belongs with the branch; the database with the main worktree.
  EXPECT_EQ(Slurp(HomeOf(fix()) + "/kestrin.json"), "{\n  \"project\": \"app\"\n}\n");
  EXPECT_FALSE(fs::exists(HomeOf(fix()) + "/kestrin.db"));
  EXPECT_TRUE(fs::exists(mainDb()));
}

// A linked worktree whose git files are broken keeps today's behaviour: its
// home's own database, with the reason in one line on standard error, and
// never an error that stops the hook.
TEST_F(Worktrees, EveryWorktreeIsOneProjectToTheSpine) {
  InitMainAndCommit();
  RememberTheEngine(app());
  AddWorktree(fix(), "fix");
  const std::string spine = dir_ / "spine.db";
  auto in = [&](const std::string& tree, const std::vector<std::string>& args) {
    return RunDovrel(args, {{"KESTRIN_HOME", HomeOf(tree)}, {"KESTRIN_GLOBAL_DB", spine}});
  };
  ASSERT_EQ(in(app(), {"brief"}).status, 0);
  RunResult brief = in(fix(), {"brief"});
  ASSERT_EQ(brief.status, 0) << brief.err;
  EXPECT_EQ(brief.out.find("## OTHER PROJECTS"), std::string::npos) << brief.out;
  EXPECT_EQ(Sqlite(spine, "SELECT root, name FROM projects;"), app() + "|app\n");

  // The same memory published from both worktrees is one lesson.
  ASSERT_EQ(in(app(), {"publish", "4"}).status, 0);
  RunResult again = in(fix(), {"publish", "4"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Sqlite(spine, "SELECT COUNT(*), MIN(project_root) FROM lessons;"), "1|" + app() + "\n");
}

class BrokenWorktree : public Worktrees, public ::testing::WithParamInterface<const char*> {};

TEST_P(BrokenWorktree, FallsBackToItsOwnDatabaseAndSaysWhy) {
  InitMainAndCommit();
  RememberTheEngine(app());
  AddWorktree(fix(), "fix");
  const std::string which = GetParam();
  const std::string admin = app() + "/.git/worktrees/app-fix";
  std::string why;
  if (which == "pruned") {
    // What `git worktree prune` does to a worktree it cannot find: the
    // worktree comes back, its git directory does not.
    fs::rename(fix(), dir_ / "moved");
    Git({"worktree", "prune"});
    fs::rename(dir_ / "moved", fix());
    ASSERT_FALSE(fs::exists(admin));
    why = fix() + "/.git names " + admin + ", which no longer exists (a pruned worktree)";
  } else if (which == "unreadable") {
    fs::remove(fix() + "/.git");
    fs::create_symlink(".git", fix() + "/.git");
    why = "unreadable .git file: open " + fix() + "/.git: too many levels of symbolic links";
  } else if (which == "outside any repository") {
    fs::create_directories(dir_ / "not-a-repo");
    WriteFile(fix() + "/.git", "gitdir: " + (dir_ / "not-a-repo") + "\n");
    why = fix() + "/.git names " + (dir_ / "not-a-repo") + ", which is not in any git repository";
  } else {
    FAIL() << which;
  }
  const std::string own_db = HomeOf(fix()) + "/kestrin.db";

  RunResult hook = RunAsAgent(WiredCommand(fix(), "UserPromptSubmit"), fix(), kPrompt);
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.err, "[kestrin] " + why + ": using this worktree's own database " + own_db +
                          "\n[kestrin] initialized new database at " + own_db + "\n");
  EXPECT_EQ(hook.out.find("Database engine"), std::string::npos) << hook.out;
  EXPECT_TRUE(fs::exists(own_db));
  EXPECT_EQ(StoreCount(mainDb()), "4\n");

  // From then on the worktree has a database of its own, and says nothing.
  RunResult env = In(fix(), {"--json", "env"});
  EXPECT_EQ(env.status, 0);
  EXPECT_EQ(env.err, "");
  EXPECT_EQ(nlohmann::json::parse(env.out)["db"], own_db);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenWorktree,
                         ::testing::Values("pruned", "unreadable", "outside any repository"));

TEST_F(Worktrees, SessionsInThreeWorktreesWritingAtOnceLoseNothing) {
  InitMainAndCommit();
  constexpr int kTrees = 3;
  constexpr int kEach = 200;
  std::vector<std::string> trees;
  for (int t = 0; t < kTrees; ++t) {
    trees.push_back(dir_ / ("app-wt" + std::to_string(t)));
    AddWorktree(trees.back(), "wt" + std::to_string(t));
  }

  std::vector<int> failures(kTrees, 0);
  std::vector<std::string> first_error(kTrees);
  {
    std::vector<std::jthread> sessions;
    for (int t = 0; t < kTrees; ++t) {
      sessions.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          RunResult r =
              In(trees[t], {"remember", "--body", "written from worktree " + std::to_string(t),
                            "fact " + std::to_string(t) + "-" + std::to_string(i)});
          if (r.status != 0 && failures[t]++ == 0) first_error[t] = r.err;
        }
      });
    }
  }
  for (int t = 0; t < kTrees; ++t) {
    EXPECT_EQ(failures[t], 0) << "worktree " << t << ": " << first_error[t];
    EXPECT_FALSE(fs::exists(HomeOf(trees[t]) + "/kestrin.db"));
  }
  EXPECT_EQ(Sqlite(mainDb(), "SELECT COUNT(DISTINCT title), COUNT(*) FROM memories;"), "600|600\n");
  EXPECT_EQ(Sqlite(mainDb(), "SELECT COUNT(*) FROM mem_fts WHERE mem_fts MATCH 'written';"),
            "600\n");
}

}  // namespace
}  // namespace dovrel::testkit
