// `init` as a user meets it: the built binary run on temporary project
// directories, checked file by file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"
#include "init_settings.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

namespace fs = std::filesystem;

const std::string kBrief = R"(KESTRIN_HOME="$CLAUDE_PROJECT_DIR/kestrin" dovrel brief)";
const std::string kRecall = R"(KESTRIN_HOME="$CLAUDE_PROJECT_DIR/kestrin" dovrel hook-recall)";

const std::string kNext =
    "\nNext:\n"
    "  dovrel bootstrap               seed it from this project's past sessions\n"
    "  dovrel remember --title \"...\"  store the first fact\n"
    "  dovrel brief                   what a session will see\n";

const std::string kNothingToDo =
    "kestrin ready at kestrin/kestrin.db\n"
    "  (nothing to do: everything was already in place)\n" +
    kNext;

const std::string kIgnoreBlock =
    "\n# the kestrin is every memory in cleartext\nkestrin/kestrin.db\nkestrin/kestrin.db-*\n"
    "kestrin/kestrin-*.json\n";

class InitCommand : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project()); }

  std::string project() const { return dir_ / "proj"; }
  std::string at(const std::string& name) const { return project() + "/" + name; }
  std::string settings() const { return at(".claude/settings.json"); }

  // `init` on the project directory, with `flags` after it.
  RunResult Init(std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"init", project()};
    args.insert(args.end(), flags.begin(), flags.end());
    return RunDovrel(args);
  }
  RunResult InitOk(std::vector<std::string> flags = {}) {
    RunResult r = Init(std::move(flags));
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  // Every file and directory under the project, relative path -> content
  // ("<dir>" for a directory). The database's -wal and -shm companions are
  // left out: the store keeps its write-ahead log between commands, so they
  // come and change with any open, not with what init decides.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(project())) {
      std::string rel = fs::relative(entry.path(), project()).string();
      if (rel.ends_with(".db-wal") || rel.ends_with(".db-shm")) continue;
      tree[rel] = entry.is_directory() ? "<dir>" : Slurp(entry.path().string());
    }
    return tree;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, content] : Tree()) names.push_back(name);
    return names;
  }

  void WriteSettings(const std::string& content) {
    fs::create_directories(at(".claude"));
    WriteFile(settings(), content);
  }

  TempDir dir_;
};

TEST_F(InitCommand, EmptyDirectoryGetsTheWholeSetUp) {
  RunResult r = InitOk();
  EXPECT_EQ(r.out,
            "kestrin ready at kestrin/kestrin.db\n"
            "  + kestrin.json for 'proj'\n"
            "  + kestrin.db at schema v12\n"
            "  + .gitignore entry for kestrin/kestrin.db\n"
            "  + SessionStart hook -> " +
                kBrief +
                "\n"
                "  + UserPromptSubmit hook -> " +
                kRecall + "\n" + kNext);
  EXPECT_EQ(r.err, "[kestrin] initialized new database at " + at("kestrin/kestrin.db") + "\n");

  EXPECT_EQ(Names(),
            (std::vector<std::string>{".claude", ".claude/settings.json", ".gitignore", "kestrin",
                                      "kestrin/kestrin.db", "kestrin/kestrin.json"}));
  EXPECT_EQ(Slurp(at(".gitignore")), kIgnoreBlock);
  EXPECT_EQ(Slurp(settings()), kBothHooks);
  // The home is the project's parent's child, so no root is written: the
  // file stays right for every clone of the repository.
  EXPECT_EQ(Slurp(at("kestrin/kestrin.json")), "{\n  \"project\": \"proj\"\n}\n");
  EXPECT_EQ(Sqlite(at("kestrin/kestrin.db"), "SELECT v FROM meta WHERE k='schema_version';"),
            "12\n");

  EXPECT_EQ(ModeOf(at("kestrin")), 0700u);
  EXPECT_EQ(ModeOf(at(".gitignore")), 0644u);
  EXPECT_EQ(ModeOf(at(".claude")), 0755u);
  EXPECT_EQ(ModeOf(settings()), 0644u);
}

TEST_F(InitCommand, SecondRunChangesNothing) {
  InitOk();
  const auto before = Tree();
  RunResult r = InitOk();
  EXPECT_EQ(r.out, kNothingToDo);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Tree(), before);
}

TEST_F(InitCommand, ProjectDirectoryDefaultsToTheCurrentOneAndExtraWordsAreIgnored) {
  RunResult r = RunDovrel({"init", "--project", "Alpha Beta"}, {}, "", project());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  + kestrin.json for 'Alpha Beta'\n"), std::string::npos) << r.out;
  EXPECT_EQ(Slurp(at("kestrin/kestrin.json")), "{\n  \"project\": \"Alpha Beta\"\n}\n");

  // An existing kestrin.json wins over a different --project.
  r = RunDovrel({"init", ".", "ignored", "words", "--project", "Other"}, {}, "", project());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kNothingToDo);
  EXPECT_EQ(Slurp(at("kestrin/kestrin.json")), "{\n  \"project\": \"Alpha Beta\"\n}\n");
  EXPECT_FALSE(fs::exists(at("ignored")));
}

TEST_F(InitCommand, GitignoreIsExtendedOnlyWhenTheEntryIsMissing) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"no final line feed", "build/\n*.o", "build/\n*.o\n" + kIgnoreBlock},
      {"listed with spaces", "build/\n   kestrin/kestrin.db  \n",
       "build/\n   kestrin/kestrin.db  \n"},
      {"only the companions", "kestrin/kestrin.db-*\n", "kestrin/kestrin.db-*\n" + kIgnoreBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project());
    fs::create_directories(project());
    WriteFile(at(".gitignore"), c.before);
    RunResult r = InitOk({"--no-hook"});
    EXPECT_EQ(Slurp(at(".gitignore")), c.after);
    EXPECT_EQ(r.out.find(".gitignore entry") != std::string::npos, c.before != c.after);
  }
}

TEST_F(InitCommand, PromptHookAddedLaterKeepsTheFirst) {
  RunResult r = InitOk({"--no-auto-recall"});
  EXPECT_NE(r.out.find("  + SessionStart hook -> " + kBrief + "\n"), std::string::npos);
  EXPECT_EQ(r.out.find("UserPromptSubmit"), std::string::npos);
  EXPECT_EQ(Slurp(settings()).find("hook-recall"), std::string::npos);

  r = InitOk();
  EXPECT_EQ(r.out, "kestrin ready at kestrin/kestrin.db\n  + UserPromptSubmit hook -> " + kRecall +
                       "\n" + kNext);
  EXPECT_EQ(Slurp(settings()), kBothHooks);
}

TEST_F(InitCommand, OtherSettingsAndHooksAreKeptAndTheNewEntryComesLast) {
  WriteSettings(R"js({"model": "opus", "permissions": {"allow": ["Bash(ls)"]},
    "hooks": {"SessionStart": [
      {"matcher": "startup", "hooks": [{"type": "command", "command": "echo hi"}]}]}})js");
  InitOk({"--no-auto-recall"});
  EXPECT_EQ(Slurp(settings()), R"js({
  "hooks": {
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "echo hi",
            "type": "command"
          }
        ],
        "matcher": "startup"
      },
      {
        "hooks": [
          {
            "command": "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel brief",
            "type": "command"
          }
        ],
        "matcher": "startup|resume|clear|compact"
      }
    ]
  },
  "model": "opus",
  "permissions": {
    "allow": [
      "Bash(ls)"
    ]
  }
}
)js");
}

TEST_F(InitCommand, SettingsThatAreNoJsonObjectAreLeftUntouched) {
  for (const std::string content :
       {"[1, 2]\n", "null", "null\n", "\"hooks\"", "3.5", "{\"hooks\":"}) {
    SCOPED_TRACE(content);
    fs::remove_all(project());
    WriteSettings(content);
    RunResult r = InitOk();
    EXPECT_EQ(Slurp(settings()), content);
    EXPECT_FALSE(fs::exists(settings() + ".tmp"));
    EXPECT_NE(r.err.find("[kestrin] " + settings() +
                         " exists but is not readable JSON: leaving it untouched. Add the hooks "
                         "by hand, or move it aside and re-run init.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("hook ->"), std::string::npos);
    EXPECT_NE(r.out.find("  + .gitignore entry for kestrin/kestrin.db\n"), std::string::npos);
  }
}

TEST_F(InitCommand, NoHookNoGitignoreTouchesOnlyTheHome) {
  RunResult r = InitOk({"--no-hook", "--no-gitignore"});
  EXPECT_EQ(r.out,
            "kestrin ready at kestrin/kestrin.db\n"
            "  + kestrin.json for 'proj'\n"
            "  + kestrin.db at schema v12\n" +
                kNext);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"kestrin", "kestrin/kestrin.db", "kestrin/kestrin.json"}));
}

TEST_F(InitCommand, JsonForm) {
  RunResult r = RunDovrel({"--json", "init", project()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["project"], "proj");
  EXPECT_EQ(doc["dir"], "kestrin");
  EXPECT_EQ(doc["db"], at("kestrin/kestrin.db"));
  EXPECT_EQ(doc["schema_version"], 12);
  EXPECT_EQ(doc["created"], nlohmann::json({"kestrin.json for 'proj'", "kestrin.db at schema v12",
                                            ".gitignore entry for kestrin/kestrin.db",
                                            "SessionStart hook -> " + kBrief,
                                            "UserPromptSubmit hook -> " + kRecall}));
  EXPECT_TRUE(doc["now"].is_string());
  EXPECT_TRUE(doc["now_epoch"].is_number_integer());
  EXPECT_EQ(doc.size(), 7u);

  r = InitOk({"--json"});
  doc = nlohmann::json::parse(r.out);
  ASSERT_TRUE(doc.contains("created"));
  EXPECT_TRUE(doc["created"].is_null());
}

TEST_F(InitCommand, UnsafeDirIsRefusedBeforeAnythingIsWritten) {
  for (const std::string dir :
       {"kes\"trin", "$HOME", "$(id)", "kes`id`", "kes\\trin", "kestrin\ntouch x", "kestrin\r",
        "/tmp/kestrin", "../kestrin", "tools/../../kestrin", "a/.."}) {
    SCOPED_TRACE(dir);
    RunResult r = Init({"--dir", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "invalid --dir " + Repr(dir) +
                         ": it goes into the hook commands, so it must be a relative path inside "
                         "the project, without quotes, $, backquotes, backslashes or line "
                         "breaks\n");
    EXPECT_TRUE(Tree().empty());
    EXPECT_FALSE(fs::exists(dir_ / "kestrin"));
  }
}

TEST_F(InitCommand, OrdinaryDirNamesKeepTheExactCommandText) {
  struct Case {
    std::string dir;
    std::string home;  // the name in the command lines and the notes
    bool root_written;
  } cases[] = {
      {"kestrin", "kestrin", false},     {"", "kestrin", false},
      {".kestrin", ".kestrin", false},   {"my kestrin", "my kestrin", false},
      {"kestrin-2", "kestrin-2", false}, {"tools/kestrin", "tools/kestrin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    fs::remove_all(project());
    fs::create_directories(project());
    RunResult r = InitOk({"--dir=" + c.dir});
    EXPECT_NE(r.out.find("kestrin ready at " + c.home + "/kestrin.db\n"), std::string::npos);
    auto doc = nlohmann::json::parse(Slurp(settings()));
    EXPECT_EQ(doc["hooks"]["SessionStart"][0]["hooks"][0]["command"],
              "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/" + c.home + "\" dovrel brief");
    EXPECT_EQ(doc["hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"],
              "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/" + c.home + "\" dovrel hook-recall");
    EXPECT_NE(Slurp(at(".gitignore")).find("\n" + c.home + "/kestrin.db\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(at(c.home + "/kestrin.db")));
    auto config = nlohmann::json::parse(Slurp(at(c.home + "/kestrin.json")));
    nlohmann::json want = {{"project", "proj"}};
    if (c.root_written) want["root"] = project();
    EXPECT_EQ(config, want);
  }
}

// The entry is only worth something if git honours it: whatever the
// spelling of --dir, the database and its companions must be ignored.
TEST_F(InitCommand, GitIgnoresTheDatabaseWhateverTheSpellingOfDir) {
  const struct {
    std::string dir;
    std::string db;  // where the database lands, relative to the project
  } cases[] = {
      {"kestrin", "kestrin/kestrin.db"},
      {"./kestrin", "kestrin/kestrin.db"},
      {"kestrin/", "kestrin/kestrin.db"},
      {"tools//kestrin", "tools/kestrin/kestrin.db"},
      {".", "kestrin.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    fs::remove_all(project());
    fs::create_directories(project());
    ASSERT_EQ(std::system(("git -C '" + project() + "' init -q").c_str()), 0);
    InitOk({"--dir=" + c.dir});
    ASSERT_TRUE(fs::exists(at(c.db)));
    for (const std::string& file : {c.db, c.db + "-wal", c.db + "-shm"}) {
      const std::string check = "git -C '" + project() + "' check-ignore -q '" + file + "'";
      EXPECT_EQ(std::system(check.c_str()), 0) << file << " is not ignored";
    }
    // The hooks name the same home in its plain spelling.
    const std::string home = c.db.substr(0, c.db.rfind('/') + 1);
    auto doc = nlohmann::json::parse(Slurp(settings()));
    EXPECT_EQ(doc["hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"],
              "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/" +
                  (home.empty() ? "." : home.substr(0, home.size() - 1)) + "\" dovrel hook-recall");
  }
}

// The hooks call `dovrel` by name: init looks at what the search path
// gives for it, and after its report says how to install this build when
// that is nothing or another build. The report itself does not change.
TEST_F(InitCommand, SaysWhenThePathHasNoDovrelOrAnotherBuild) {
  const std::string bin = dir_ / "bin";
  fs::create_directories(bin);
  const std::string build_dir = fs::path(DOVREL_BINARY).parent_path().string();
  const std::string install = "[kestrin] install this build with:\n"
                              "[kestrin]   cmake --install " + build_dir +
                              " --prefix ~/.local\n"
                              "[kestrin] and make sure ~/.local/bin is on the PATH.\n";
  auto init = [&] { return RunDovrel({"init", project(), "--no-gitignore"}, {{"PATH", bin}}); };

  RunResult r = init();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - kNext.size()), kNext);
  EXPECT_EQ(r.err, "[kestrin] initialized new database at " + at("kestrin/kestrin.db") +
                       "\n"
                       "[kestrin] the hooks run `dovrel` by name, and no dovrel is on the PATH: "
                       "every session and prompt of this project would fail with \"command not "
                       "found\".\n" +
                       install);

  WriteFile(bin + "/dovrel", "#!/bin/sh\necho 'dovrel 25010101 (schema v11)'\n");
  fs::permissions(bin + "/dovrel", fs::perms::owner_all);
  r = init();
  EXPECT_EQ(r.out, kNothingToDo);
  EXPECT_EQ(r.err,
            "[kestrin] the hooks run `dovrel` by name, and the one on the PATH is another build: " +
                bin + "/dovrel is \"dovrel 25010101 (schema v11)\", this one is \"" +
                std::string(TrimSpace(RunDovrel({"version"}).out)) + "\".\n" + install);

  fs::remove(bin + "/dovrel");
  fs::create_symlink(DOVREL_BINARY, bin + "/dovrel");
  fs::create_symlink(DOVREL_BINARY, bin + "/kestrin");
  r = init();
  EXPECT_EQ(r.out, kNothingToDo);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace dovrel::testkit
