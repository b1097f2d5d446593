// A new user's first hour with an installed program: installed into a
// prefix by `cmake --install`, with only that prefix on the PATH and no
// KESTRIN_HOME, as a person's shell (or the agent's) runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "base/paths.h"
#include "base/text.h"
#include "cli/command.h"
#include "support.h"

namespace dovrel {
namespace {

namespace fs = std::filesystem;
using testkit::RunProgram;
using testkit::RunResult;
using testkit::Sqlite;
using testkit::TempDir;

// The program installed once for the whole suite: installing copies the
// binaries, which is the one slow step here.
class Installed {
 public:
  static const Installed& Get() {
    static const Installed installed;
    return installed;
  }
  std::string bin() const { return prefix_ / "bin"; }
  const RunResult& install() const { return install_; }

 private:
  Installed() {
    install_ =
        RunProgram({"cmake", "--install", DirName(DOVREL_BINARY), "--prefix", prefix_.path()});
  }
  TempDir prefix_;
  RunResult install_;
};

// Runs `program args...` through the shell with only the installed bin
// folder on the PATH, in `cwd`.
RunResult RunInstalled(const std::string& cwd, const std::string& program,
                       const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec " + program + " \"$@\"", "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {{"PATH", Installed::Get().bin()}, {"KESTRIN_HOME", std::nullopt}}, input,
                    cwd);
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class FirstHour : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Installed::Get().install().status, 0)
        << Installed::Get().install().out << Installed::Get().install().err;
    fs::create_directories(project_ / "src/deep");
  }
  std::string deep() const { return project_ / "src/deep"; }

  RunResult Dovrel(const std::vector<std::string>& args, const std::string& input = "") {
    RunResult r = RunInstalled(deep(), "dovrel", args, input);
    EXPECT_EQ(r.status, 0) << Join(args, " ") << "\n" << r.out << r.err;
    return r;
  }

  TempDir project_;
};

TEST_F(FirstHour, InstallPutsKestrinBesideDovrelAndBothRun) {
  const std::string bin = Installed::Get().bin();
  EXPECT_EQ(Listing(bin), (std::set<std::string>{"dovrel", "dovrel-http", "kestrin"}));
  EXPECT_EQ(fs::read_symlink(bin + "/kestrin"), "dovrel");
  EXPECT_EQ(RunInstalled("/", "kestrin", {"version"}).out, "dovrel 26073102 (schema v12)\n");

  // Installing again keeps the link; a kestrin that is something else is
  // left as it is, with a message.
  TempDir prefix;
  fs::create_directories(prefix / "bin");
  fs::create_symlink("/usr/bin/true", prefix / "bin/kestrin");
  RunResult again =
      RunProgram({"cmake", "--install", DirName(DOVREL_BINARY), "--prefix", prefix.path()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(fs::read_symlink(prefix / "bin/kestrin"), "/usr/bin/true");
  // CMake wraps its messages; the words count, not the line breaks.
  EXPECT_NE(Join(Fields(again.out + again.err), " ")
                .find("already exists and points to /usr/bin/true, not to dovrel: leaving it"),
            std::string::npos)
      << again.out << again.err;
}

TEST_F(FirstHour, ASubdirectoryReachesTheProjectStoreAndEveryHintRuns) {
  const std::string bin = Installed::Get().bin();
  const std::set<std::string> installed = Listing(bin);
  ASSERT_EQ(RunInstalled(project_.path(), "dovrel", {"init"}).status, 0);

  Dovrel({"remember", "--type", "decision", "--title", "deploys go blue green", "--body",
          "the load balancer flips after the health check"});
  Dovrel({"remember", "--type", "state", "--title", "staging is down for the migration"});
  RunResult recalled = Dovrel({"recall", "blue", "green"});
  EXPECT_NE(recalled.out.find("deploys go blue green"), std::string::npos) << recalled.out;
  EXPECT_EQ(Sqlite(project_ / "kestrin/kestrin.db", "SELECT title FROM memories ORDER BY id;"),
            "deploys go blue green\nstaging is down for the migration\n");
  EXPECT_NE(Dovrel({"env"}).out.find("  home      " + project_ / "kestrin" +
                                     " (found upward from " + deep() + ")"),
            std::string::npos);

  // Everything that prints hints, through the same PATH.
  for (const char* title : {"load balancer config", "backup restore drill", "report schedule"}) {
    Dovrel({"remember", "--type", "infra", "--title", title});
  }
  std::string hints;
  hints += Dovrel({"forget", "2"}).out;
  hints += Dovrel({"history"}).out;
  hints += Dovrel({"brief"}).out;
  Dovrel({"remember", "--type", "decision", "--supersedes", "1", "--title",
          "deploys go canary first"});
  hints += Dovrel({"hook-recall"}, R"({"prompt": "deploys canary first?"})").out;
  // What prune offers to delete must be old: the superseded memory, aged.
  Sqlite(project_ / "kestrin/kestrin.db",
         "UPDATE memories SET updated_at = updated_at - 200 * 86400, created_at = created_at - "
         "200 * 86400 WHERE id = 1;");
  hints += Dovrel({"prune", "--superseded"}).out;
  hints += Dovrel({"review"}).out;

  // A hint is a program name followed by one of its command words.
  std::set<std::string> words;
  for (const CommandRow& row : Commands()) words.insert(std::string(row.word));
  const std::regex hint(R"(\b(kestrin|dovrel) ([a-z][a-z-]*))");
  std::set<std::string> seen;
  for (std::sregex_iterator it(hints.begin(), hints.end(), hint), end; it != end; ++it) {
    if (words.count((*it)[2]) == 0) continue;  // prose: "the kestrin is ..."
    seen.insert((*it)[1].str() + " " + (*it)[2].str());
  }
  for (const char* expected :
       {"kestrin get", "kestrin restore", "kestrin history", "kestrin prune", "kestrin export"}) {
    EXPECT_EQ(seen.count(expected), 1u) << expected << "\n" << hints;
  }
  for (const std::string& command : seen) {
    const std::string program = command.substr(0, command.find(' '));
    EXPECT_NE(FindOnPath(program, bin), "") << command;
  }
  // Followed as printed, through the shell: the link runs this program.
  RunResult followed = RunInstalled(deep(), "kestrin", {"get", "1"});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_NE(followed.out.find("deploys go blue green"), std::string::npos) << followed.out;

  // Nothing was created beside the executable.
  EXPECT_EQ(Listing(bin), installed);
}

TEST_F(FirstHour, OutsideAnyProjectTheCommandSaysWhereItLookedAndCreatesNothing) {
  const std::string bin = Installed::Get().bin();
  const std::set<std::string> installed = Listing(bin);
  RunResult r = RunInstalled(deep(), "dovrel", {"remember", "--title", "lost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "no kestrin here: looked for kestrin/kestrin.json or kestrin/kestrin.db in " + deep() +
                " and every folder above it, and " + bin +
                " is where the program is installed, not a store.\n"
                "  dovrel init            create one here, then run this again here or below\n"
                "  KESTRIN_HOME=<folder>  or name the kestrin to use\n");
  EXPECT_EQ(Listing(bin), installed);
  EXPECT_FALSE(fs::exists(project_ / "kestrin"));
  // Commands that need no store still answer.
  EXPECT_EQ(RunInstalled(deep(), "dovrel", {"version"}).status, 0);
}

// Inside a repository, the hint names the top of the project, and followed
// as printed from where the person stands it makes the store there.
TEST_F(FirstHour, InsideARepositoryTheHintNamesTheTopAndWorksAsPrinted) {
  ASSERT_EQ(RunProgram({"git", "init", "-q", project_.path()}).status, 0);
  RunResult r = RunInstalled(deep(), "dovrel", {"remember", "--title", "found"});
  EXPECT_EQ(r.status, 1);
  const std::string hint = "  dovrel init " + project_.path() + "\n";
  ASSERT_NE(r.err.find(hint), std::string::npos) << r.err;

  RunResult init = RunInstalled(deep(), "dovrel", {"init", project_.path()});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(fs::exists(project_ / "kestrin/kestrin.db"));
  EXPECT_FALSE(fs::exists(deep() + "/kestrin"));
  RunResult again = RunInstalled(deep(), "dovrel", {"remember", "--title", "found"});
  EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace
}  // namespace dovrel
