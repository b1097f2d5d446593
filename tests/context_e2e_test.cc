// `env` and `context` as a user meets them: the built binary in a temporary
// project, with real git repositories where the git facts matter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {



// Drives the built binary through `env` and `context`, then checks the printed text, the JSON and
// the kestrin.json left behind. Run is the base for the other calls: EnvJson goes through it to
// get the facts as an object, while Git prepares repositories through the shell. What one command
// stores is still there for the next in the same test, so the order of calls matters: the tests
// lay out the project and its history first and read the facts afterwards.
class ContextE2E : public StoreFixture {
 protected:
  ContextE2E() : StoreFixture("shop") {}
  RunResult Run(const std::vector<std::string>& args, const EnvMap& env = {}) {
    return RunEnv(args, env);
  }
  // The status is checked with EXPECT, so parsing goes ahead even after a failed run; output that
  // is not JSON then throws and fails the test there.
  nlohmann::json EnvJson(std::map<std::string, std::optional<std::string>> env = {}) {
    RunResult r = Run({"env", "--json"}, std::move(env));
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  // Passing the name and email with -c lets commits work without a git identity on the machine.
  // Only `dir` is quoted here: `args` reaches the shell as written, so callers quote their own
  // paths. Git's output is discarded, which is why a failure prints the command.
  void Git(const std::string& dir, const std::string& args) {
    const std::string cmd = "git -C '" + dir + "' -c user.name=t -c user.email=t@example.com " +
                            args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
};

TEST_F(ContextE2E, EnvOutsideGitHasNoGitFacts) {
  std::filesystem::create_directories(root());
  RunResult r = Run({"env"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Collects only lines that end in a line feed: "a\nb\n" gives "a" and "b", and text after the
  // last line feed would be dropped. The count below therefore also proves that the closing hint
  // ends its line.
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  // ASSERT rather than EXPECT, because the fixed indexes below would read past the end of a
  // shorter list.
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[0], kRule);
  EXPECT_EQ(lines[1], "SHOP — CONTEXT");
  EXPECT_EQ(lines[2], kRule);
  EXPECT_TRUE(lines[3].starts_with("  now       ")) << lines[3];
  EXPECT_EQ(lines[4], "  project   shop at " + root());
  EXPECT_TRUE(lines[5].starts_with("  host      ")) << lines[5];
  EXPECT_EQ(lines[6], "  kestrin   " + home() + "/kestrin.db");
  EXPECT_EQ(lines[7], "");
  EXPECT_EQ(lines[8],
            "Re-run `kestrin env` if this session has been idle: the clock above is from when it "
            "was generated.");

  nlohmann::json facts = EnvJson();
  // Goes over every key instead of a list of known ones, so a git fact under a new name is caught
  // too.
  for (const auto& [key, value] : facts.items()) {
    EXPECT_FALSE(key.starts_with("git_")) << key;
  }
  EXPECT_EQ(facts["project"], "shop");
  EXPECT_EQ(facts["project_root"], root());
  EXPECT_EQ(facts["kestrin_dir"], home());
  EXPECT_EQ(facts["db"], home() + "/kestrin.db");
  EXPECT_TRUE(facts["epoch"].is_number_integer());
  EXPECT_FALSE(facts.contains("now_epoch")) << "the facts carry their own clock";
  EXPECT_FALSE(facts.contains("remote"));
  EXPECT_FALSE(facts.contains("last_session"));
  // "2025-03-14 09:26:53 EET": the zone abbreviation of the sealed TZ.
  const std::string now = facts["now"];
  EXPECT_EQ(now.size(), 23u) << now;
  EXPECT_TRUE(now.ends_with(" EET") || now.ends_with(" EEST")) << now;
  // Position 20 is just past the 19 characters of date and time and the one space, which leaves
  // the zone abbreviation alone.
  EXPECT_EQ(now.substr(20), facts["timezone"].get<std::string>());
}

TEST_F(ContextE2E, EnvGitFactsFollowTheUpstream) {
  const std::string origin = dir_ / "origin.git";
  const std::string other = dir_ / "other";
  std::filesystem::create_directories(root());
  Git(dir_.path(), "init -q --bare '" + origin + "'");
  Git(root(), "init -q -b main");
  // Empty commits build history without adding files, so the count of dirty files stays
  // independent of the commits.
  Git(root(), "commit -q --allow-empty -m first");

  // No upstream yet: no ahead/behind facts and no unpushed part.
  nlohmann::json facts = EnvJson();
  EXPECT_EQ(facts["git_branch"], "main");
  // The kestrin directory itself is new in the tree.
  EXPECT_EQ(facts["git_dirty_files"], 1);
  EXPECT_TRUE(facts["git_commit"].get<std::string>().ends_with(" first"));
  EXPECT_FALSE(facts.contains("git_ahead"));
  EXPECT_FALSE(facts.contains("git_behind"));

  Git(root(), "remote add origin '" + origin + "'");
  // The -u records origin/main as the upstream, which ahead and behind are measured against.
  Git(root(), "push -q -u origin main");
  Git(dir_.path(), "clone -q -b main '" + origin + "' '" + other + "'");
  Git(other, "commit -q --allow-empty -m theirs");
  Git(other, "push -q origin main");
  // Fetch moves origin/main without merging it, so the branches part: origin/main holds first and
  // theirs, while main will hold first, mine and mine-again. That makes main two ahead and one
  // behind. Without the fetch, this repository would not know about the other clone's commit.
  Git(root(), "fetch -q");
  Git(root(), "commit -q --allow-empty -m mine");
  Git(root(), "commit -q --allow-empty -m mine-again");
  WriteFile(root() + "/dirty.txt", "x");

  facts = EnvJson();
  EXPECT_EQ(facts["git_ahead"], 2);
  EXPECT_EQ(facts["git_behind"], 1);
  // The untracked kestrin directory counts as one entry and dirty.txt as the second.
  EXPECT_EQ(facts["git_dirty_files"], 2);
  RunResult r = Run({"env"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" mine-again ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(") · 2 uncommitted · 2 unpushed\n"
                       "            1 commit behind the remote: pull before you work, another "
                       "session has been here\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ContextE2E, RemoteInvocationLeavesOutTheMachineAndTheTree) {
  std::filesystem::create_directories(root());
  // A real repository with a commit stands here, so the git facts missing below are left out on
  // purpose and not for want of a work tree.
  Git(root(), "init -q");
  Git(root(), "commit -q --allow-empty -m first");
  WriteConfig(R"({"project": "shop"})");
  // The variable names a different project from the one in kestrin.json, and the facts follow the
  // variable.
  nlohmann::json facts = EnvJson({{"KESTRIN_PROJECT", "visitor"}});
  EXPECT_EQ(facts["remote"], true);
  EXPECT_EQ(facts["project"], "visitor");
  for (const char* gone : {"project_root", "host", "user", "git_branch", "git_dirty_files"}) {
    EXPECT_FALSE(facts.contains(gone)) << gone;
  }
  RunResult r = Run({"env"}, {{"KESTRIN_PROJECT", "visitor"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n  project   visitor (served remotely; this kestrin is not on your "
                       "machine)\n  note      the clock above is the SERVER's"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("  host "), std::string::npos);
  EXPECT_EQ(r.out.find("  git "), std::string::npos);
}

TEST_F(ContextE2E, LastSessionComesFromTheLastBrief) {
  // The insert below needs the store's meta table, so a command runs against the store first.
  ASSERT_EQ(Run({"env"}).status, 0);
  // Three times 86400 is 259200 seconds. The reads come moments later, so the age is slightly over
  // three days and still prints as 3d.
  Sqlite(home() + "/kestrin.db",
         "INSERT INTO meta(k,v) VALUES('last_brief_at', strftime('%s','now') - 3*86400);");
  nlohmann::json facts = EnvJson();
  EXPECT_EQ(facts["last_session"], "3d ago");
  RunResult r = Run({"env"});
  EXPECT_NE(r.out.find(") · last session 3d ago\n"), std::string::npos) << r.out;
}

TEST_F(ContextE2E, ContextSetListAndRemove) {
  WriteConfig(R"({"project": "shop", "scopes": {"api": "the API"}})");
  // The words after the key are joined with single spaces into one value, so a user need not quote
  // it.
  RunResult r = Run({"context", "set", "about", "a", "web", "shop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "context about = a web shop\n");
  ASSERT_EQ(Run({"context", "set", "stack", "C++"}).status, 0);
  ASSERT_EQ(Run({"context", "set", "about", "the", "shop"}).status, 0);

  EXPECT_EQ(Run({"context"}).out, "  about        the shop\n  stack        C++\n");
  EXPECT_EQ(Run({"context", "show"}).out, "  about        the shop\n  stack        C++\n");
  nlohmann::json doc = nlohmann::json::parse(Run({"context", "--json"}).out);
  // A braced list of pairs that each start with a string becomes a JSON object, so whole objects
  // are compared and an unexpected extra key would fail.
  EXPECT_EQ(doc["context"], nlohmann::json({{"about", "the shop"}, {"stack", "C++"}}));
  EXPECT_TRUE(doc.contains("now_epoch"));

  // The entries reach the facts, and kestrin.json keeps its other keys.
  nlohmann::json facts = EnvJson();
  EXPECT_EQ(facts["project_about"], "the shop");
  RunResult env = Run({"env"});
  EXPECT_NE(env.out.find("\n  about     the shop\n  stack     C++\n"), std::string::npos)
      << env.out;
  nlohmann::json saved = nlohmann::json::parse(Slurp(config()));
  EXPECT_EQ(saved["scopes"]["api"], "the API");
  EXPECT_EQ(saved["context"]["stack"], "C++");

  r = Run({"context", "rm", "stack", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["context"], nlohmann::json({{"about", "the shop"}}));
  EXPECT_EQ(Run({"context", "rm", "about"}).out, "removed context key 'about'\n");
  EXPECT_EQ(Run({"context"}).out, "(no project context set; kestrin context set <key> <value>)\n");
}

TEST_F(ContextE2E, RefusalsLeaveKestrinJsonUntouched) {
  WriteConfig("{\n  \"context\": {\n    \"about\": \"shop\"\n  },\n  \"project\": \"shop\"\n}\n");
  // Created before the snapshot is taken, so the comparisons below cover only what the refused
  // commands do.
  CreateStore();
  const std::string before = Slurp(config());
  // The parentheses matter: with braces this would be a string of two characters, the first with
  // code 41.
  const std::string key41(41, 'k');
  // Each row needs at least three arguments, since args[2] labels the failures. In the second row
  // `--` ends the options, so `-x` is read as a key and refused as one; the third is refused for
  // its value.
  const struct {
    std::vector<std::string> args;
    std::string message_start;
  } cases[] = {
      {{"context", "set", key41, "v"}, "invalid context key '" + key41 + "'"},
      {{"context", "set", "--", "-x", "v"}, "invalid context key '-x'"},
      {{"context", "set", "db", "password=hunter2hunter2"}, "refusing to store what looks like"},
      {{"context", "rm", "missing"}, "no context key 'missing'"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[2];
    EXPECT_TRUE(r.err.starts_with(c.message_start)) << r.err;
    EXPECT_EQ(r.out, "");
    // Compared as raw text after each case, so even a rewrite that only changed the layout would
    // fail.
    EXPECT_EQ(Slurp(config()), before) << c.args[2];
  }
}

}  // namespace
}  // namespace dovrel::testkit
