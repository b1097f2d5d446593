// init's first-hour steps: the agent's MCP server in .mcp.json, the
// person's name in kestrin.json, and the refusal of a kestrin nested below
// another one of the same repository.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/process.h"
#include "base/text.h"
#include "session/init.h"
#include "store/env.h"
#include "store/owner.h"
#include "support.h"

namespace dovrel {
namespace {

namespace fs = std::filesystem;
using testkit::Slurp;
using testkit::TempDir;
using testkit::WriteFile;

// Prepends "git -C <dir>", so callers pass only the subcommand and its arguments. The function
// must return void because ASSERT_TRUE leaves by a bare return; a failing git command is recorded
// but ends only this helper, and the calling test goes on.
void RunGitIn(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir});
  ProcessResult run = RunProcess(testkit::SandboxContext(), args, std::chrono::seconds(10));
  ASSERT_TRUE(run.ok()) << Join(args, " ");
}

// --- .mcp.json ---

class InitMcp : public ::testing::Test {
 protected:
  std::string file() const { return dir_ / ".mcp.json"; }
  // Calls wireMcp directly, so neither a home nor a git repository is needed. An error comes back
  // as "<error>", which keeps it apart from "", the result for nothing added.
  std::string Wire(const std::string& home = "kestrin") {
    Result<std::string> note = wireMcp(testkit::SandboxContext(), dir_.path(), home);
    EXPECT_TRUE(note) << note.error().message();
    return note.value_or("<error>");
  }
  TempDir dir_;
};

// The comparison is byte for byte: keys come out sorted, replaceSettings adds the final newline,
// and there is no "env" because mcpEntry writes one only for a home other than "kestrin".
const char kOnlyOurs[] = R"({
  "mcpServers": {
    "dovrel": {
      "args": [
        "mcp"
      ],
      "command": "dovrel",
      "type": "stdio"
    }
  }
}
)";

TEST_F(InitMcp, AnEmptyProjectGetsOneServerAndASecondRunChangesNothing) {
  EXPECT_EQ(Wire(), "MCP server 'dovrel' in .mcp.json -> dovrel mcp");
  EXPECT_EQ(Slurp(file()), kOnlyOurs);
  // The entry just written equals the one built now, so wireMcp returns before it reaches
  // replaceSettings.
  EXPECT_EQ(Wire(), "");
  EXPECT_EQ(Slurp(file()), kOnlyOurs);
}

TEST_F(InitMcp, ServersAlreadyThereAreKeptBesideOurs) {
  WriteFile(file(),
            R"({"mcpServers": {"github": {"command": "gh-mcp", "args": ["--stdio"]}}, "x": 1})");
  EXPECT_EQ(Wire(), "MCP server 'dovrel' in .mcp.json -> dovrel mcp");
  // The one-line input comes back wholly re-indented, since the document is written out again as a
  // whole; only its values are kept, including the unrelated "x".
  EXPECT_EQ(Slurp(file()), R"({
  "mcpServers": {
    "dovrel": {
      "args": [
        "mcp"
      ],
      "command": "dovrel",
      "type": "stdio"
    },
    "github": {
      "args": [
        "--stdio"
      ],
      "command": "gh-mcp"
    }
  },
  "x": 1
}
)");
  // Registered by `claude mcp add --scope project dovrel -- dovrel mcp`, or
  // under another name by hand: recognised, not added twice.
  WriteFile(file(), R"({"mcpServers": {"dovrel": {"type": "stdio", "command": "dovrel",
                       "args": ["mcp"], "env": {}}}})");
  // sameServer takes a missing "env" as an empty object, so this entry equals ours.
  EXPECT_EQ(Wire(), "");
  WriteFile(file(), R"({"mcpServers": {"memory": {"type": "stdio", "command": "dovrel",
                       "args": ["mcp"]}}})");
  const std::string before = Slurp(file());
  // Entries are compared by content before the name is looked up, so a match under "memory" is
  // enough and no "dovrel" entry is added.
  EXPECT_EQ(Wire(), "");
  EXPECT_EQ(Slurp(file()), before);
}

TEST_F(InitMcp, AnotherHomeIsNamedForTheServer) {
  EXPECT_EQ(Wire("tools/kestrin"), "MCP server 'dovrel' in .mcp.json -> dovrel mcp");
  EXPECT_NE(Slurp(file()).find(R"("KESTRIN_HOME": "tools/kestrin")"), std::string::npos)
      << Slurp(file());
}

// The first three contents are stopped by readAgentObject; "null" parses but is no object. The
// last two get past it and are stopped at "mcpServers": an array there, then a "dovrel" entry
// whose command and arguments differ from ours.
TEST_F(InitMcp, WhatIsNotOursToRewriteIsLeftUntouchedWithAWarning) {
  const struct {
    const char* content;
    const char* warning;
  } cases[] = {
      {"[]",
       " exists but is not readable JSON: leaving it untouched. Add the server by hand, or "
       "move it aside and re-run init."},
      {"{\"mcpServers\": ",
       " exists but is not readable JSON: leaving it untouched. Add the "
       "server by hand, or move it aside and re-run init."},
      {"null",
       " exists but is not readable JSON: leaving it untouched. Add the server by hand, "
       "or move it aside and re-run init."},
      {R"({"mcpServers": []})",
       ": \"mcpServers\" is not an object: leaving the file untouched. Add the server by hand."},
      {R"({"mcpServers": {"dovrel": {"command": "other"}}})",
       ": a server called \"dovrel\" is there already and runs something else: leaving it as it "
       "is. Add this one by hand under another name."},
  };
  for (const auto& c : cases) {
    WriteFile(file(), c.content);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Wire(), "") << c.content;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kestrin] " + file() + c.warning + "\n");
    EXPECT_EQ(Slurp(file()), c.content);
  }
  // Nor is one that cannot be read as a file.
  fs::remove(file());
  // A directory at the path exists but holds no JSON text. Only the wording shared by both
  // readAgentObject warnings is checked, not which reason is given.
  fs::create_directories(file());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Wire(), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(": leaving it untouched"),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(file()));
}

// --- the whole of init ---

class InitProject : public ::testing::Test {
 protected:
  // Leaves the hooks out, while the home, database and .gitignore steps still run. out_ holds the
  // report of the latest run only.
  Status Run(const std::string& dir, InitArgs args = {}) {
    args.no_hook = true;
    std::ostringstream out;
    Status status = Init(testkit::SandboxContext(), out, dir, args);
    out_ = out.str();
    return status;
  }
  std::string repo() const { return dir_ / "repo"; }
  TempDir dir_;
  std::string out_;
};

TEST_F(InitProject, TheOwnerIsTakenFromGitWhenKestrinJsonHasNone) {
  fs::create_directories(repo());
  RunGitIn(repo(), {"init", "-q"});
  RunGitIn(repo(), {"config", "user.name", "Ana Lima"});
  ASSERT_TRUE(Run(repo()));
  EXPECT_EQ(ReadOwner(repo() + "/kestrin"), "Ana Lima");

  // A kestrin.json from before owners gets one, once; its other keys stay.
  WriteFile(repo() + "/kestrin/kestrin.json", "{\n  \"project\": \"app\"\n}\n");
  // kestrin.json exists now, so ensureConfig returns false and the owner gets its own note. In the
  // first run that note was left out because the file itself was new.
  ASSERT_TRUE(Run(repo()));
  EXPECT_NE(out_.find("+ owner 'Ana Lima' in kestrin.json"), std::string::npos) << out_;
  EXPECT_EQ(Slurp(repo() + "/kestrin/kestrin.json"),
            "{\n  \"project\": \"app\",\n  \"owner\": \"Ana Lima\"\n}\n");
  // One already set is never replaced.
  RunGitIn(repo(), {"config", "user.name", "Someone Else"});
  ASSERT_TRUE(Run(repo()));
  EXPECT_EQ(ReadOwner(repo() + "/kestrin"), "Ana Lima");
}

// No repository is made here, so this holds only while git finds no user.name in the sandbox's
// wider configuration. The label "repo" is the directory's name.
TEST_F(InitProject, NoGitNameLeavesKestrinJsonWithoutAnOwner) {
  fs::create_directories(repo());
  ASSERT_TRUE(Run(repo()));
  EXPECT_EQ(Slurp(repo() + "/kestrin/kestrin.json"), "{\n  \"project\": \"repo\"\n}\n");
}

TEST_F(InitProject, AProjectBelowAKestrinOfTheSameRepositoryIsRefused) {
  fs::create_directories(repo() + "/services/api");
  RunGitIn(repo(), {"init", "-q"});
  ASSERT_TRUE(Run(repo()));

  // enclosingKestrin climbs from services/api to the .git in repo, then searches from services up
  // to that top and finds repo/kestrin.
  Status nested = Run(repo() + "/services/api");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(),
            repo() + "/services/api already has a kestrin above it: " + repo() +
                "/kestrin. Run dovrel there (or anywhere below it), or pass --nested to create a "
                "separate kestrin here anyway.");
  // The refusal comes before ensureConfig, so not even the home directory is made.
  EXPECT_FALSE(fs::exists(repo() + "/services/api/kestrin"));

  InitArgs anyway;
  anyway.nested = true;
  ASSERT_TRUE(Run(repo() + "/services/api", anyway));
  // This store is what lets the plain run below pass: Init skips the search above once the home
  // holds one.
  EXPECT_TRUE(fs::exists(repo() + "/services/api/kestrin/kestrin.db"));
  // Once made, running init there again is an ordinary re-run.
  EXPECT_TRUE(Run(repo() + "/services/api"));
}

TEST_F(InitProject, AKestrinAboveTheRepositoryIsNoneOfItsBusiness) {
  // A kestrin in a folder that holds several repositories does not stop a
  // project of its own in one of them.
  fs::create_directories(dir_ / "kestrin");
  WriteFile(dir_ / "kestrin/kestrin.json", "{}\n");
  fs::create_directories(repo());
  RunGitIn(repo(), {"init", "-q"});
  // The project is the repository's top, so the function returns before it searches any parent.
  EXPECT_EQ(enclosingKestrin(repo()), std::nullopt);
  // Outside any repository nothing is looked for.
  fs::create_directories(dir_ / "loose/sub");
  // The climb ends at the filesystem root without meeting a .git, which requires that the
  // temporary directory is not itself inside a repository.
  EXPECT_EQ(enclosingKestrin(dir_ / "loose/sub"), std::nullopt);
  EXPECT_TRUE(Run(repo()));
}

}  // namespace
}  // namespace dovrel
