/*
 * Checks how an Env is resolved from a home directory, variables and kestrin.json, and how that
 * file is loaded and saved. The fixture tests build a home inside a temporary directory, set
 * variables on a private CallContext rather than in the process, and compare what NewEnvFor
 * returns. The later tests need no home: they call expandHome, LoadConfig and SaveConfig directly
 * on files of their own. Expected paths are built from the temporary directory, so they hold
 * wherever it is created.
 */
#include "store/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support.h"

namespace dovrel {
namespace {

using testkit::Slurp;
using testkit::TempDir;
using testkit::WriteFile;

// The environment variables one test's code sees: the context it runs in.
class TestVars {
 public:
  // An absent value removes the variable, while an empty string stores it as set but empty. The
  // label tests need both states.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ctx.vars[name] = *value;
    else
      ctx.vars.erase(name);
  }
  CallContext ctx;
};

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "app/kestrin");
    home_ = dir_ / "app/kestrin";
    // Erased up front, so that a test meets one of these overrides only when it sets it itself.
    for (const char* name :
         {"KESTRIN_DB", "KESTRIN_PROJECT", "KESTRIN_GLOBAL_DB", "KESTRIN_PROJECT_ROOT"}) {
      vars_.Set(name, std::nullopt);
    }
    vars_.Set("CLAUDE_CONFIG_DIR", std::nullopt);
    // Puts "~" inside the temporary directory: the default spine path becomes
    // dir_/user/.claude/kestrin/kestrin.db, not one in the real home of whoever runs the tests.
    vars_.Set("HOME", dir_ / "user");
  }
  void WriteConfig(const std::string& json) { WriteFile(home_ + "/kestrin.json", json); }

  TempDir dir_;
  std::string home_;
  TestVars vars_;
};

TEST_F(EnvTest, DefaultsFollowTheHomeDirectory) {
  Env env = NewEnvFor(vars_.ctx, home_, "");
  EXPECT_EQ(env.here, home_);
  EXPECT_EQ(env.project, "app");
  EXPECT_EQ(env.db_path, home_ + "/kestrin.db");
  EXPECT_EQ(env.global_db, dir_ / "user/.claude/kestrin/kestrin.db");
  EXPECT_FALSE(env.shared);
  EXPECT_FALSE(env.remote);
  EXPECT_EQ(env.ProjectRoot(), dir_ / "app");
}

// The identity NewEnvFor hands to a kept connection is that of the very
// file it found at db_path, and only of a regular file it looked at.
TEST_F(EnvTest, RemembersWhichFileTheDatabaseIsOnlyWhenItIsARegularFile) {
  const std::string db = home_ + "/kestrin.db";
  EXPECT_FALSE(NewEnvFor(vars_.ctx, home_, "").db_file) << "no file yet";

  WriteFile(db, "");
  EXPECT_EQ(NewEnvFor(vars_.ctx, home_, "").db_file, FileIdOf(db));

  // A link is followed when the store opens, so its own identity is not the
  // store's.
  WriteFile(dir_ / "target.db", "");
  // The plain file has to go first, because create_symlink throws when the name is taken. The
  // link's target is a regular file, so an empty db_file here can only come from judging the link
  // itself.
  std::filesystem::remove(db);
  std::filesystem::create_symlink(dir_ / "target.db", db);
  EXPECT_FALSE(NewEnvFor(vars_.ctx, home_, "").db_file);

  // A database named by KESTRIN_DB is not looked at while resolving.
  std::filesystem::remove(db);
  WriteFile(db, "");
  vars_.Set("KESTRIN_DB", db);
  EXPECT_FALSE(NewEnvFor(vars_.ctx, home_, "").db_file);
}

TEST_F(EnvTest, RelativeHomeIsMadeAbsoluteAndCleaned) {
  // The relative home is resolved against the context's directory, not the process's. The "./",
  // the doubled slash and the trailing slash must all vanish for the result to equal home_.
  vars_.ctx.cwd = dir_.path();
  Env env = NewEnvFor(vars_.ctx, "./app//kestrin/", "");
  EXPECT_EQ(env.here, home_);
}

TEST_F(EnvTest, SharedConfigPutsTheProjectInTheSpineFile) {
  vars_.Set("CLAUDE_CONFIG_DIR", dir_ / "cfg");
  WriteConfig(R"({"shared": true})");
  Env env = NewEnvFor(vars_.ctx, home_, "");
  EXPECT_EQ(env.db_path, dir_ / "cfg/kestrin/kestrin.db");
  EXPECT_EQ(env.db_path, env.global_db);
  EXPECT_TRUE(env.shared);

  // kestrin.json still says shared, yet the variable decides the path. Env::shared therefore
  // reports whether the two paths coincide, not what the config asked for.
  vars_.Set("KESTRIN_DB", dir_ / "elsewhere.db");
  env = NewEnvFor(vars_.ctx, home_, "");
  EXPECT_EQ(env.db_path, dir_ / "elsewhere.db");
  EXPECT_FALSE(env.shared);

  // Spelled with an extra "./", this names the spine file again, so the paths must be cleaned
  // before they are compared.
  vars_.Set("KESTRIN_DB", dir_ / "cfg/./kestrin/kestrin.db");
  EXPECT_TRUE(NewEnvFor(vars_.ctx, home_, "").shared);
}

TEST_F(EnvTest, ProjectLabelPrecedenceAndRemote) {
  WriteConfig(R"({"project": "alpha"})");
  struct Case {
    // The override beats the variable, which beats kestrin.json. Remote depends on the resulting
    // label, not on its source: "alpha" from the variable equals the configured name and stays
    // local, while "beta" does not.
    std::optional<std::string> variable;
    std::string override_label;
    std::string want_project;
    bool want_remote;
  } cases[] =
      {
          {std::nullopt, "", "alpha", false}, {"beta", "", "beta", true},
          {"alpha", "", "alpha", false},      {"beta", "gamma", "gamma", true},
          {"", "", "alpha", false},  // an empty variable counts as unset
      };
  for (const auto& c : cases) {
    vars_.Set("KESTRIN_PROJECT", c.variable);
    Env env = NewEnvFor(vars_.ctx, home_, c.override_label);
    EXPECT_EQ(env.project, c.want_project) << c.variable.value_or("(unset)");
    EXPECT_EQ(env.remote, c.want_remote) << c.variable.value_or("(unset)");
  }
}

TEST_F(EnvTest, HomeDirectlyUnderTheRootIsLabelledProject) {
  // The label is normally the name of the home's parent. Here the parent is "/", which has no
  // name, so a fixed word stands in.
  EXPECT_EQ(NewEnvFor(vars_.ctx, "/kestrin", "").project, "project");
  EXPECT_EQ(NewEnvFor(vars_.ctx, "/", "").project, "project");
}

TEST_F(EnvTest, ProjectRootSources) {
  WriteConfig(R"({"root": "~/src/app"})");
  EXPECT_EQ(NewEnvFor(vars_.ctx, home_, "").ProjectRoot(), dir_ / "user/src/app");
  // The configured root stays in place, so this shows the variable winning over it, with "~"
  // expanded in both.
  vars_.Set("KESTRIN_PROJECT_ROOT", "~/other");
  EXPECT_EQ(NewEnvFor(vars_.ctx, home_, "").ProjectRoot(), dir_ / "user/other");
}

TEST_F(EnvTest, GlobalDatabaseVariableWins) {
  vars_.Set("KESTRIN_GLOBAL_DB", dir_ / "spine.db");
  EXPECT_EQ(NewEnvFor(vars_.ctx, home_, "").global_db, dir_ / "spine.db");
}

TEST(ExpandHome, ReplacesOnlyALeadingTilde) {
  TestVars vars;
  vars.Set("HOME", "/users/ann");
  EXPECT_EQ(expandHome(vars.ctx, "~/.claude"), "/users/ann/.claude");
  // No slash follows the tilde, so one has to be inserted; plain concatenation would give
  // "/users/ann.claude".
  EXPECT_EQ(expandHome(vars.ctx, "~.claude"), "/users/ann/.claude");
  EXPECT_EQ(expandHome(vars.ctx, "~"), "/users/ann");
  EXPECT_EQ(expandHome(vars.ctx, "a/~/b"), "a/~/b");
  EXPECT_EQ(expandHome(vars.ctx, ""), "");
}

TEST(LoadConfig, IsLenientAboutCaseTypesAndBrokenFiles) {
  TempDir dir;
  std::string path = dir / "kestrin.json";
  EXPECT_EQ(LoadConfig(path), Config{});  // missing

  WriteFile(path, "{not json");
  EXPECT_EQ(LoadConfig(path), Config{});

  // Bad values are dropped at the smallest level: "bad" goes but "infra" stays, and the 1 leaves
  // "a" and "b" in order. The odd capitals test key matching.
  WriteFile(path, R"({"PROJECT": "app", "Shared": "yes", "global": false,
                      "scopes": {"infra": "hosts", "bad": 3}, "Hook_Exclude": ["a", 1, "b"],
                      "root": 7, "unknown": {"x": 1}})");
  Config c = LoadConfig(path);
  EXPECT_EQ(c.project, "app");
  EXPECT_FALSE(c.shared);  // wrong type: skipped
  // Compared with an explicit false because an absent value means true; testing only for falsehood
  // could not tell the two apart.
  EXPECT_EQ(c.global, std::optional<bool>(false));
  EXPECT_EQ(c.root, "");
  EXPECT_EQ(c.scopes, (std::map<std::string, std::string>{{"infra", "hosts"}}));
  EXPECT_EQ(c.hook_exclude, (std::vector<std::string>{"a", "b"}));
}

// A process keeps the last file it decoded; a file rewritten in place, to
// the same size and at once, is still read anew, and a mistyped key is
// still reported at every load.
TEST(LoadConfig, ReadsAFileRewrittenInPlaceAnew) {
  TempDir dir;
  const std::string path = dir / "kestrin.json";
  WriteFile(path, R"({"project": "aaa", "shared": "x"})");
  std::string warnings;
  CallContext ctx;
  ctx.warnings = WarningSink(&warnings);
  EXPECT_EQ(LoadConfig(path, ctx).project, "aaa");
  EXPECT_EQ(LoadConfig(path, ctx).project, "aaa");
  // Two loads of an unchanged file must give two warnings, so reusing the decoded content may not
  // swallow the message.
  EXPECT_EQ(warnings, "[kestrin] " + path +
                          R"(: "shared" is ignored: it should be true or false)"
                          "\n[kestrin] " +
                          path +
                          R"(: "shared" is ignored: it should be true or false)"
                          "\n");
  // "aaa" and "bbb" have equal length, so the file size cannot reveal the change.
  WriteFile(path, R"({"project": "bbb", "shared": "x"})");
  EXPECT_EQ(LoadConfig(path, ctx).project, "bbb");
  // A broken rewrite must yield the empty Config, not the last good one.
  WriteFile(path, "{not json}");
  EXPECT_EQ(LoadConfig(path, ctx), Config{});
  // Another file with the same bytes is its own file.
  const std::string other = dir / "other.json";
  WriteFile(other, R"({"project": "ccc"})");
  EXPECT_EQ(LoadConfig(other, ctx).project, "ccc");
  // Going back to the first path after loading another must not return "ccc".
  EXPECT_EQ(LoadConfig(path, ctx), Config{});
}

TEST(SaveConfig, WritesTheExactEncoding) {
  TempDir dir;
  // Fields at their defaults are left out, so an empty Config is just "{}". Having no earlier file
  // is no reason to refuse.
  EXPECT_TRUE(SaveConfig(dir.path(), Config{}));
  EXPECT_EQ(Slurp(dir / "kestrin.json"), "{}\n");

  Config c;
  c.project = "app";
  c.global = false;
  // Given out of order on purpose: the map sorts "infra" before "svc:*", and the output below
  // relies on it.
  c.scopes = {{"svc:*", "services <all> & more"}, {"infra", "hosts"}};
  c.context = {{"lang", "Ελληνικά"}};
  c.hook_exclude = {"private"};
  ASSERT_TRUE(SaveConfig(dir.path(), c));
  EXPECT_EQ(Slurp(dir / "kestrin.json"),
            "{\n"
            "  \"project\": \"app\",\n"
            "  \"global\": false,\n"
            "  \"scopes\": {\n"
            "    \"infra\": \"hosts\",\n"
            "    \"svc:*\": \"services \\u003call\\u003e \\u0026 more\"\n"
            "  },\n"
            "  \"context\": {\n"
            "    \"lang\": \"Ελληνικά\"\n"
            "  },\n"
            "  \"hook_exclude\": [\n"
            "    \"private\"\n"
            "  ]\n"
            "}\n");
  // The omitted root, shared and kinds must read back as defaults, and the escapes must decode to
  // the original characters.
  EXPECT_EQ(LoadConfig(dir / "kestrin.json"), c);
  // Owner read and write only, that is mode 0600.
  EXPECT_EQ(
      std::filesystem::status(dir / "kestrin.json").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // No temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 1);
}

TEST(SaveConfig, ChangingOneFieldKeepsTheOthers) {
  TempDir dir;
  WriteFile(dir / "kestrin.json",
            R"({"project":"app","kinds":{"deploy":"releases"},"context":{"db":"pg"}})");
  // SaveConfig writes the whole Config it is given, so changing one field means loading first;
  // starting from an empty Config would drop "kinds" and "context".
  Config c = LoadConfig(dir / "kestrin.json");
  c.scopes["infra"] = "hosts";
  ASSERT_TRUE(SaveConfig(dir.path(), c));
  Config back = LoadConfig(dir / "kestrin.json");
  EXPECT_EQ(back.project, "app");
  EXPECT_EQ(back.kinds.at("deploy"), "releases");
  EXPECT_EQ(back.context.at("db"), "pg");
  EXPECT_EQ(back.scopes.at("infra"), "hosts");
}

TEST(SaveConfig, RefusesToOverwriteABrokenFile) {
  TempDir dir;
  // One text is cut short, the other is valid JSON but not an object. Both get the same refusal
  // and must survive byte for byte.
  for (const std::string broken : {"{\"project\": \"app\",", "[1, 2]"}) {
    WriteFile(dir / "kestrin.json", broken);
    Status s = SaveConfig(dir.path(), Config{});
    // Must stop the test here, since the next lines read the error of a failed Status.
    ASSERT_FALSE(s);
    EXPECT_TRUE(
        s.error().message().starts_with("kestrin.json is not valid JSON: fix it by hand first"))
        << s.error().message();
    EXPECT_EQ(Slurp(dir / "kestrin.json"), broken);
  }
}

TEST(SaveConfig, FailureLeavesTheOldFile) {
  TempDir dir;
  WriteFile(dir / "kestrin.json", "{\"project\": \"app\"}\n");
  // The home directory does not exist, and that must come back as an error.
  Status s = SaveConfig(dir / "no/such/dir", Config{});
  EXPECT_FALSE(s);
  EXPECT_EQ(Slurp(dir / "kestrin.json"), "{\"project\": \"app\"}\n");
}

}  // namespace
}  // namespace dovrel
