#include "store/worktree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "mcp_support.h"
#include "store/env.h"
#include "support.h"

namespace dovrel {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::WriteFile;

// The files `git worktree add` leaves behind, written by hand so that each
// can be broken on its own: a main worktree "app" with its repository, and a
// linked worktree "app-fix" whose .git file names app/.git/worktrees/fix.
class WorktreeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeRepository(app() + "/.git");
    fs::create_directories(admin());
    WriteFile(admin() + "/HEAD", "ref: refs/heads/fix\n");
    WriteFile(admin() + "/commondir", "../..\n");
    WriteFile(admin() + "/gitdir", fix() + "/.git\n");
    fs::create_directories(fix());
    WriteFile(fix() + "/.git", "gitdir: " + admin() + "\n");
  }

  // The environment of `home` as a command started now resolves it.
  Env EnvFor(const std::string& home, WorktreeNotice notice = WorktreeNotice::kWarn) {
    ctx_ = ProcessContext();
    return NewEnvFor(ctx_, home, "", notice);
  }

  static void MakeRepository(const std::string& dir) {
    fs::create_directories(dir + "/objects");
    WriteFile(dir + "/HEAD", "ref: refs/heads/main\n");
  }

  std::string app() const { return dir_ / "app"; }
  std::string fix() const { return dir_ / "app-fix"; }
  std::string admin() const { return app() + "/.git/worktrees/fix"; }

  // The outcome as one text: "linked <root> <main root>", "none", or the
  // failure's message.
  static std::string Outcome(const std::string& dir) {
    Result<std::optional<LinkedWorktree>> found = FindLinkedWorktree(dir);
    if (!found) return found.error().message();
    if (!*found) return "none";
    return "linked " + (*found)->root + " " + (*found)->main_root;
  }

  TempDir dir_;
  CallContext ctx_;
};

// One fresh set of files per case.
class BrokenWorktreeFiles : public WorktreeFiles,
                            public ::testing::WithParamInterface<const char*> {};

TEST_F(WorktreeFiles, LinkedWorktreeLeadsToItsMainWorktree) {
  const std::string linked = "linked " + fix() + " " + app();
  // The home need not exist yet: the first command creates it.
  for (const std::string& dir : {fix(), fix() + "/kestrin", fix() + "/not/made/yet"}) {
    EXPECT_EQ(Outcome(dir), linked) << dir;
  }
  // Git also writes these paths relative, with a carriage return on some
  // systems; a relative gitdir is taken against the worktree's top.
  WriteFile(fix() + "/.git", "gitdir: ../app/.git/worktrees/fix\r\n");
  WriteFile(admin() + "/commondir", app() + "/.git\n");
  EXPECT_EQ(Outcome(fix() + "/kestrin"), linked);
}

TEST_F(WorktreeFiles, NestedLinkedWorktreeFindsItsOwnTop) {
  // `git worktree add .worktrees/fix` puts the linked worktree inside the
  // main one; the nearest .git decides.
  const std::string nested = app() + "/.worktrees/fix";
  fs::create_directories(nested);
  WriteFile(nested + "/.git", "gitdir: " + admin() + "\n");
  EXPECT_EQ(Outcome(nested + "/kestrin"), "linked " + nested + " " + app());
}

TEST_F(WorktreeFiles, WhatIsNoLinkedWorktreeKeepsItsOwnFiles) {
  EXPECT_EQ(Outcome(app() + "/kestrin"), "none");  // the main worktree
  fs::create_directories(dir_ / "plain/kestrin");
  EXPECT_EQ(Outcome(dir_ / "plain/kestrin"), "none");  // no repository at all

  // A submodule, or a checkout with its git directory kept apart: the .git
  // file names a whole repository, with no commondir.
  MakeRepository(app() + "/.git/modules/lib");
  fs::create_directories(dir_ / "lib");
  WriteFile(dir_ / "lib/.git", "gitdir: " + app() + "/.git/modules/lib\n");
  EXPECT_EQ(Outcome(dir_ / "lib/kestrin"), "none");
}

TEST_P(BrokenWorktreeFiles, AreReportedWithTheReason) {
  const std::string which = GetParam();
  const std::string elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::string want;
  if (which == "unreadable") {
    fs::remove(fix() + "/.git");
    fs::create_symlink(".git", fix() + "/.git");  // a loop
    want = "unreadable .git file: open " + fix() + "/.git: too many levels of symbolic links";
  } else if (which == "not a file") {
    fs::remove(fix() + "/.git");
    ASSERT_EQ(mkfifo((fix() + "/.git").c_str(), 0600), 0);
    want = fix() + "/.git is neither a file nor a directory";
  } else if (which == "no gitdir line") {
    WriteFile(fix() + "/.git", "ref: refs/heads/fix\n");
    want = fix() + "/.git does not name a git directory";
  } else if (which == "pruned") {
    fs::remove_all(admin());
    want = fix() + "/.git names " + admin() + ", which no longer exists (a pruned worktree)";
  } else if (which == "outside any repository") {
    WriteFile(fix() + "/.git", "gitdir: " + elsewhere + "\n");
    want = fix() + "/.git names " + elsewhere + ", which is not in any git repository";
  } else if (which == "commondir outside any repository") {
    WriteFile(admin() + "/commondir", elsewhere);
    want = fix() + "/.git names " + admin() + ", whose common directory " + elsewhere +
           " is not a git repository";
  } else if (which == "bare repository") {
    MakeRepository(dir_ / "app.git");
    WriteFile(admin() + "/commondir", dir_ / "app.git");
    want = "the repository " + (dir_ / "app.git") +
           " has no main worktree beside it (bare, or kept apart from its work tree)";
  }
  ASSERT_FALSE(want.empty()) << which;
  EXPECT_EQ(Outcome(fix() + "/kestrin"), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenWorktreeFiles,
                         ::testing::Values("unreadable", "not a file", "no gitdir line", "pruned",
                                           "outside any repository",
                                           "commondir outside any repository", "bare repository"));

// The environment of a home in the linked worktree.
class SharedStoreEnv : public WorktreeFiles {
 protected:
  std::string home() const { return fix() + "/kestrin"; }
  std::string mainHome() const { return app() + "/kestrin"; }
};

TEST_F(SharedStoreEnv, LinkedWorktreeUsesTheMainWorktreesStore) {
  Env env = EnvFor(home());
  EXPECT_EQ(env.here, home());
  EXPECT_EQ(env.db_path, mainHome() + "/kestrin.db");
  ASSERT_TRUE(env.worktree.has_value());
  EXPECT_EQ(env.worktree->main_root, app());
  // The main worktree's label, not this worktree's folder name; but the
  // tree a session here changes is this one.
  EXPECT_EQ(env.project, "app");
  EXPECT_EQ(env.ProjectRoot(), fix());
  EXPECT_FALSE(env.remote);
  EXPECT_FALSE(env.shared);
}

TEST_F(SharedStoreEnv, KestrinJsonOfTheWorktreeOrElseOfTheMainWorktree) {
  // Kept out of git, kestrin.json is only in the main worktree: it still
  // names the store's project and what the prompt hook leaves out, and it
  // is where a change is saved.
  fs::create_directories(mainHome());
  WriteFile(mainHome() + "/kestrin.json", R"({"project": "shop", "hook_exclude": ["vault:*"]})");
  Env env = EnvFor(home());
  EXPECT_EQ(env.project, "shop");
  EXPECT_EQ(env.config.hook_exclude, std::vector<std::string>{"vault:*"});
  EXPECT_EQ(env.ConfigHome(), mainHome());

  // The worktree's own (committed) copy wins, and a root it names inside
  // the main worktree stands for the same place here.
  fs::create_directories(home());
  WriteFile(home() + "/kestrin.json", R"({"project": "shop", "root": ")" + app() + R"("})");
  env = EnvFor(home());
  EXPECT_EQ(env.db_path, mainHome() + "/kestrin.db");
  EXPECT_TRUE(env.config.hook_exclude.empty());
  EXPECT_EQ(env.ConfigHome(), home());
  EXPECT_EQ(env.ProjectRoot(), fix());
  WriteFile(home() + "/kestrin.json", R"({"root": ")" + (dir_ / "elsewhere") + R"("})");
  EXPECT_EQ(EnvFor(home()).ProjectRoot(), dir_ / "elsewhere");
}

// One fresh world per case.
class OwnDatabaseEnv : public SharedStoreEnv, public ::testing::WithParamInterface<const char*> {};

TEST_P(OwnDatabaseEnv, WhatGivesTheWorktreeItsOwnDatabaseStillDoes) {
  const std::string which = GetParam();
  fs::create_directories(home());
  std::string want_db = home() + "/kestrin.db";
  std::optional<ScopedEnv> variable;
  if (which == "KESTRIN_DB") {
    variable.emplace("KESTRIN_DB", dir_ / "mine.db");
    want_db = dir_ / "mine.db";
  } else if (which == "shared mode") {
    WriteFile(home() + "/kestrin.json", R"({"shared": true})");
    want_db = EnvFor(home()).global_db;
  } else if (which == "a database made here before") {
    WriteFile(home() + "/kestrin.db", "");
  } else if (which == "a pruned worktree") {
    fs::remove_all(admin());
  } else {
    FAIL() << which;
  }
  Env env = EnvFor(home(), WorktreeNotice::kQuiet);
  EXPECT_EQ(env.db_path, want_db);
  EXPECT_FALSE(env.worktree.has_value());
  EXPECT_EQ(env.project, "app-fix");  // as ever: the home's parent
  EXPECT_EQ(env.ConfigHome(), home());
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnDatabaseEnv,
                         ::testing::Values("KESTRIN_DB", "shared mode",
                                           "a database made here before", "a pruned worktree"));

TEST(LinkedWorktreePaths, MoveBetweenTheTwoTrees) {
  const LinkedWorktree w{"/w/app-fix", "/src/app"};
  EXPECT_EQ(w.InMain("/w/app-fix/kestrin"), "/src/app/kestrin");
  EXPECT_EQ(w.InMain("/w/app-fix"), "/src/app");
  EXPECT_EQ(w.FromMain("/src/app/tools"), "/w/app-fix/tools");
  EXPECT_EQ(w.FromMain("/src/app"), "/w/app-fix");
  // Only paths inside the main worktree move; a sibling that merely shares
  // the prefix does not.
  EXPECT_EQ(w.FromMain("/src/app-other/x"), std::nullopt);
  EXPECT_EQ(w.FromMain("/elsewhere"), std::nullopt);
}

}  // namespace
}  // namespace dovrel
