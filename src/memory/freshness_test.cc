/*
 * Checks freshness judgements, and the reading of git's own files beneath them, against real
 * repositories built in temporary directories. The tests make commits through GitRepo, ask a
 * TreeState or StampFreshness for a judgement, and compare notes, counts and the number of git
 * runs. Runs are counted in two ways: by the view's own counter, and by GitSpy, which logs what is
 * started through the context's PATH. The last part puts a table of repository states to both the
 * file reader and git and expects equal answers.
 */
#include "memory/freshness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/text.h"
#include "mcp_support.h"
#include "store/git_tree.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::Slurp;
using testkit::TempDir;
using testkit::WriteFile;

// Output of a shell command, trimmed; a failing command fails the test.
std::string Shell(const std::string& command) {
  // A non-zero exit is recorded as a test failure but does not stop the caller, which still gets
  // whatever was printed. Standard error is discarded, so the command text in the failure message
  // is the main clue.
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed: " << command;
    return out;
  }
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return std::string(TrimSpace(out));
}

// A real git repository in a temporary directory, driven through the git
// command with no system or user configuration in play.
class GitRepo {
 public:
  // Leaves the repository without a commit, a state some tests need; the others call Commit first.
  GitRepo() { Git("init -q"); }

  const std::string& root() const { return dir_.path(); }

  // Runs `git <args>` in the repository and returns its trimmed output.
  std::string Git(const std::string& args) { return Git(root(), args); }
  // The same in another directory.
  static std::string Git(const std::string& dir, const std::string& args) {
    // The -c settings give commits an identity and keep signing off whatever the configuration
    // says. Allowing the file protocol is needed for the submodule case, because git by default
    // refuses to clone a submodule from a local path. The directory stands in single quotes, so it
    // must not contain one.
    return Shell(fmt::format(
        "GIT_CONFIG_NOSYSTEM=1 git -C '{}' -c user.name=Fresh -c user.email=fresh@example.com "
        "-c commit.gpgsign=false -c protocol.file.allow=always {}",
        dir, args));
  }

  // Commits a change to a file and returns the new commit's full hash.
  std::string Commit() {
    ++commits_;
    // The counter makes each content new, so there is something to commit. The root path keeps two
    // repositories apart: with equal content, identity, message and timestamp, their first commits
    // would have the same hash, and a foreign commit would not be foreign.
    WriteFile(dir_ / "file.txt", fmt::format("change {} in {}\n", commits_, root()));
    Git("add file.txt");
    Git(fmt::format("commit -q -m 'change {}'", commits_));
    return Git("rev-parse HEAD");
  }

 private:
  TempDir dir_;
  int commits_ = 0;
};

// Builds an unsaved record with just the fields that judging reads, plus a title that identifies
// it in failure messages.
Memory Mem(const std::string& mem_type, const std::string& commit,
           const std::string& project = "app") {
  Memory m;
  m.mem_type = mem_type;
  m.title = mem_type + " at " + commit;
  m.source_commit = commit;
  m.project = project;
  return m;
}

// What building a TreeState costs in an ordinary repository: nothing, the
// work tree and HEAD are read from the repository's files.
constexpr int kStateRuns = 0;

struct MovedCase {
  int later_commits;
  bool unchanged;
  const char* note;  // with {} for the stored commit's first 8 characters
};

class FreshMovedTest : public ::testing::TestWithParam<MovedCase> {};

// Stores against the second commit, so the stored commit has an ancestor that must not be counted.
// With three later commits the repository holds five, and the expected count is 3.
TEST_P(FreshMovedTest, CountsCommitsSinceStored) {
  const MovedCase& c = GetParam();
  GitRepo repo;
  repo.Commit();
  std::string stored = repo.Commit();
  std::string head = stored;
  for (int i = 0; i < c.later_commits; ++i) head = repo.Commit();

  TreeState tree(testkit::SandboxContext(), repo.root());
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree.Head(), head);
  std::optional<Freshness> f = tree.For(Mem("gotcha", stored), "app");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->stored_at, stored.substr(0, 8));
  EXPECT_EQ(f->head, head.substr(0, 8));
  EXPECT_EQ(f->commits, c.later_commits);
  EXPECT_EQ(f->unchanged, c.unchanged);
  EXPECT_FALSE(f->unknown);
  // The pattern comes from the case table at run time, so fmt needs runtime() to accept it in
  // place of a checked literal.
  EXPECT_EQ(f->note, fmt::format(fmt::runtime(c.note), stored.substr(0, 8)));
}

// Zero takes the equal-hash path without a count, one checks the singular wording and three the
// plural.
INSTANTIATE_TEST_SUITE_P(
    Fresh, FreshMovedTest,
    ::testing::Values(MovedCase{0, true, "tree unchanged since stored ({})"},
                      MovedCase{1, false, "1 commit since stored ({}) — re-check against source"},
                      MovedCase{3, false, "3 commits since stored ({}) — re-check against source"}),
    [](const auto& test) { return fmt::format("later_{}", test.param.later_commits); });

// The foreign hash is well formed, so it passes the shape test and it is git that fails to find
// it. The commit count then keeps its default of 0.
TEST(FreshTree, CommitFromAnotherRepositoryIsMissing) {
  GitRepo elsewhere;
  std::string foreign = elsewhere.Commit();
  GitRepo repo;
  repo.Commit();

  TreeState tree(testkit::SandboxContext(), repo.root());
  std::optional<Freshness> f = tree.For(Mem("state", foreign), "app");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->unknown);
  EXPECT_FALSE(f->unchanged);
  EXPECT_EQ(f->commits, 0);
  EXPECT_EQ(f->note, "stored at " + foreign.substr(0, 8) +
                         ", which is not in this tree — re-check against source");
}

TEST(FreshTree, HeadMovedBackBehindStoredIsOffBranch) {
  GitRepo repo;
  std::string ancestor = repo.Commit();
  std::string stored = repo.Commit();
  // The reset moves the branch back, but the stored commit's object stays in the repository. Git
  // therefore still resolves it, and the count from it to HEAD is 0, which leads to the off-branch
  // note instead of the missing one.
  repo.Git("reset -q --hard " + ancestor);

  TreeState tree(testkit::SandboxContext(), repo.root());
  ASSERT_EQ(tree.Head(), ancestor);
  std::optional<Freshness> f = tree.For(Mem("incident", stored), "app");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->unknown);
  EXPECT_EQ(f->commits, 0);
  EXPECT_EQ(f->note,
            "stored at " + stored.substr(0, 8) + ", off this branch — re-check against source");
}

// Six digits are fewer than the eight shown, so nothing is cut. Git resolves the abbreviation
// itself, and the one later commit is counted as it would be for a full hash.
TEST(FreshTree, ShortStoredCommitIsShownWhole) {
  GitRepo repo;
  std::string stored = repo.Commit().substr(0, 6);
  repo.Commit();

  TreeState tree(testkit::SandboxContext(), repo.root());
  std::optional<Freshness> f = tree.For(Mem("gotcha", stored), "app");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->stored_at, stored);
  EXPECT_EQ(f->commits, 1);
  EXPECT_EQ(f->note, "1 commit since stored (" + stored + ") — re-check against source");
}

// The first judgement costs one rev-parse and one rev-list. The second has another memory type but
// the same commit, so it is answered from the cached count and the total stays at 2.
TEST(FreshTree, SharedCommitCostsOneCheckAndOneCount) {
  GitRepo repo;
  std::string stored = repo.Commit();
  repo.Commit();

  TreeState tree(testkit::SandboxContext(), repo.root());
  ASSERT_EQ(tree.git_runs(), kStateRuns);
  std::optional<Freshness> first = tree.For(Mem("gotcha", stored), "app");
  std::optional<Freshness> second = tree.For(Mem("state", stored), "app");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->note, second->note);
  EXPECT_EQ(second->commits, 1);
  EXPECT_EQ(tree.git_runs(), kStateRuns + 2);
}

// The failed rev-parse is the single run: no count follows it, and the second call finds the
// commit among those known to be gone.
TEST(FreshTree, MissingCommitIsCheckedOnce) {
  GitRepo elsewhere;
  std::string foreign = elsewhere.Commit();
  GitRepo repo;
  repo.Commit();

  TreeState tree(testkit::SandboxContext(), repo.root());
  EXPECT_TRUE(tree.For(Mem("gotcha", foreign), "app")->unknown);
  EXPECT_TRUE(tree.For(Mem("gotcha", foreign), "app")->unknown);
  EXPECT_EQ(tree.git_runs(), kStateRuns + 1);
}

class FreshMalformedTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FreshMalformedTest, JudgedMissingWithoutGit) {
  GitRepo repo;
  repo.Commit();
  // A directory apart from the repository, so that a leaked file could only come from the stored
  // text being taken as an option.
  TempDir scratch;
  // Any "{out}" in the case names a file git would write if it took the
  // stored commit as an option.
  std::string stored = fmt::format(fmt::runtime(GetParam()), fmt::arg("out", scratch / "leaked"));

  TreeState tree(testkit::SandboxContext(), repo.root());
  std::optional<Freshness> f = tree.For(Mem("gotcha", stored), "app");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->unknown);
  EXPECT_EQ(f->commits, 0);
  // Uses the stored_at from the result because the texts differ in length: "abc" is shown whole,
  // while the option case is cut to "--output".
  EXPECT_EQ(f->note,
            "stored at " + f->stored_at + ", which is not in this tree — re-check against source");
  // Being judged missing without a run shows that the shape test refused the text before git was
  // asked.
  EXPECT_EQ(tree.git_runs(), kStateRuns);
  EXPECT_FALSE(std::filesystem::exists(scratch / "leaked"));
}

INSTANTIATE_TEST_SUITE_P(Fresh, FreshMalformedTest,
                         ::testing::Values("--output={out}",      // an option in disguise
                                           "zzzz",                // not hexadecimal
                                           "abc",                 // too short to name a commit
                                           std::string(65, 'a'),  // too long
                                           "HEAD~1",              // a revision, not a commit
                                           "abcd ef01"));

// Each é takes two bytes in UTF-8, so the nine make 18 bytes. Eight whole characters must remain,
// which is 16 bytes; a cut after eight bytes would leave only four. The text is not hexadecimal,
// yet stored_at is still filled in.
TEST(FreshTree, StoredAtCutsWholeCharacters) {
  GitRepo repo;
  repo.Commit();
  TreeState tree(testkit::SandboxContext(), repo.root());
  std::optional<Freshness> f = tree.For(Mem("gotcha", "ééééééééé"), "app");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->stored_at, "éééééééé");
}

// The cases are built before the test's repository exists, so they cannot hold a real hash. The
// test swaps the placeholder for the actual HEAD.
struct NotJudgedCase {
  const char* name;
  Memory memory;  // a source_commit of "HEAD" stands for the repository's HEAD
};

class FreshNotJudgedTest : public ::testing::TestWithParam<NotJudgedCase> {};

// With the real HEAD as stored commit, a memory that got past the filter would be reported as
// unchanged, so an empty result can only come from the filter.
TEST_P(FreshNotJudgedTest, NoFreshnessAndNoGit) {
  GitRepo repo;
  std::string head = repo.Commit();
  Memory m = GetParam().memory;
  if (m.source_commit == "HEAD") m.source_commit = head;

  TreeState tree(testkit::SandboxContext(), repo.root());
  EXPECT_FALSE(tree.For(m, "app").has_value());
  EXPECT_EQ(tree.git_runs(), kStateRuns);
}

// The last case pairs another project with a malformed commit: the project must rule it out before
// the commit's shape is looked at, otherwise it would be judged missing.
INSTANTIATE_TEST_SUITE_P(
    Fresh, FreshNotJudgedTest,
    ::testing::Values(NotJudgedCase{"decision", Mem("decision", "HEAD")},
                      NotJudgedCase{"other_project", Mem("gotcha", "HEAD", "beta")},
                      NotJudgedCase{"no_commit", Mem("state", "")},
                      NotJudgedCase{"other_project_malformed", Mem("gotcha", "zzzz", "beta")}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FreshTree, MemoryWithoutProjectBelongsToEveryProject) {
  GitRepo repo;
  std::string head = repo.Commit();
  TreeState tree(testkit::SandboxContext(), repo.root());
  std::optional<Freshness> f = tree.For(Mem("gotcha", head, ""), "app");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->unchanged);
}

// The commit is well formed and the memory qualifies, so the absent HEAD alone is what prevents a
// judgement.
TEST(FreshTree, OutsideWorkTreeJudgesNothing) {
  TempDir plain;
  TreeState tree(testkit::SandboxContext(), plain.path());
  EXPECT_FALSE(tree.ok());
  EXPECT_EQ(tree.Head(), "");
  EXPECT_FALSE(tree.For(Mem("gotcha", "0123456789abcdef"), "app").has_value());
}

// HEAD here names a branch that has no commit yet. That is an ordinary state the files can answer,
// so it must not cost a git run.
TEST(FreshTree, RepositoryWithoutCommitsJudgesNothing) {
  GitRepo repo;
  TreeState tree(testkit::SandboxContext(), repo.root());
  EXPECT_FALSE(tree.ok());
  EXPECT_EQ(tree.Head(), "");
  EXPECT_EQ(tree.git_runs(), kStateRuns);
}

// Puts a `git` in front of the real one on PATH that logs every argument
// vector, one line each, so that tests can see what the code under test ran.
class GitSpy {
 public:
  // Puts the spy first on the PATH of `ctx` for the spy's life.
  explicit GitSpy(CallContext& ctx) : ctx_(ctx), old_path_(ctx.vars["PATH"]) {
    // Finds the real git before PATH changes and writes its full path into the script. By bare
    // name, the script would find itself first and call itself without end.
    std::string real = Shell("command -v git");
    // "$*" joins the arguments into one log line per run, while "$@" hands them on to the real git
    // with their boundaries intact.
    WriteFile(
        dir_ / "git",
        fmt::format("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{}'\nexec '{}' \"$@\"\n", log(), real));
    // The PATH lookup only accepts an executable file.
    chmod((dir_ / "git").c_str(), 0755);
    ctx_.vars["PATH"] = dir_.path() + ":" + old_path_;
  }
  // Runs before the members are destroyed, so PATH stops naming the directory before that
  // directory is removed. The context must outlive the spy, which holds it by reference.
  ~GitSpy() { ctx_.vars["PATH"] = old_path_; }
  GitSpy(const GitSpy&) = delete;
  GitSpy& operator=(const GitSpy&) = delete;

  std::string log() const { return dir_ / "runs.log"; }
  std::vector<std::string> Runs() const {
    std::string text = Slurp(log());
    // An empty text has no last character to remove. Otherwise the final newline goes first, so
    // that splitting "a\nb\n" gives two runs and no empty third.
    if (text.empty()) return {};
    text.pop_back();
    return Split(text, "\n");
  }

 private:
  CallContext& ctx_;
  TempDir dir_;
  std::string old_path_;
};

// A project store whose working tree is a real repository.
class FreshStore : public ::testing::Test {
 protected:
  void SetUp() override {
    Env env;
    // The store's files sit in a directory inside the repository. Commit adds only file.txt, so
    // they never become part of a commit.
    env.here = repo_.root() + "/kestrin";
    env.db_path = env.here + "/kestrin.db";
    env.global_db = env.here + "/spine.db";
    env.project = "app";
    // The store shares the fixture's context, which is how a GitSpy placed on ctx_ later sees the
    // runs made through the store.
    env.ctx = &ctx_;
    auto opened = Open(env);
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // The store is absent when opening failed in SetUp, and TearDown runs even then.
    if (store_) store_->Close();
  }

  // Declaration order matters: ctx_ is given a pointer to warnings_, and the store uses ctx_ and
  // files inside repo_. Members are destroyed in reverse order, so the store goes first and the
  // warnings last.
  std::string warnings_;
  CallContext ctx_ = testkit::TestContext(&warnings_);
  GitRepo repo_;
  std::optional<Store> store_;
};

TEST_F(FreshStore, StampsEveryMemoryWithOneTreeState) {
  std::string stored = repo_.Commit();
  std::string head = repo_.Commit();
  std::vector<Memory> memories = {Mem("gotcha", stored), Mem("state", stored),
                                  Mem("incident", head), Mem("decision", stored)};
  // A decision is not judged, so this leftover must be gone after stamping, not merely left alone.
  memories[3].fresh.emplace().note = "left over";

  GitSpy spy(ctx_);
  StampFreshness(*store_, memories);

  ASSERT_TRUE(memories[0].fresh.has_value());
  EXPECT_EQ(memories[0].fresh->commits, 1);
  EXPECT_EQ(memories[1].fresh->note, memories[0].fresh->note);
  ASSERT_TRUE(memories[2].fresh.has_value());
  EXPECT_TRUE(memories[2].fresh->unchanged);
  EXPECT_FALSE(memories[3].fresh.has_value());
  // Two memories share one commit, which costs a check and a count. The one stored at HEAD matches
  // by comparison and the decision is skipped, so the whole list costs 2 runs.
  EXPECT_EQ(spy.Runs().size(), static_cast<size_t>(kStateRuns + 2));
}

// Each entry fails a condition: two are of types that are not code-tracking, and the gotcha has no
// commit.
TEST_F(FreshStore, ListWithoutJudgeableMemoryRunsNoGit) {
  std::string head = repo_.Commit();
  std::vector<Memory> memories = {Mem("decision", head), Mem("gotcha", ""), Mem("note", head)};

  GitSpy spy(ctx_);
  StampFreshness(*store_, memories);

  EXPECT_TRUE(spy.Runs().empty());
  for (const Memory& m : memories) EXPECT_FALSE(m.fresh.has_value()) << m.title;
}

TEST_F(FreshStore, MalformedCommitNeverReachesGit) {
  repo_.Commit();
  std::vector<Memory> memories = {Mem("gotcha", "--output=" + repo_.root() + "/leaked")};

  GitSpy spy(ctx_);
  StampFreshness(*store_, memories);

  ASSERT_TRUE(memories[0].fresh.has_value());
  EXPECT_TRUE(memories[0].fresh->unknown);
  // Looks at the logged arguments as well as the number of runs, so a failure tells whether the
  // text itself got through.
  for (const std::string& run : spy.Runs()) EXPECT_EQ(run.find("--output"), std::string::npos);
  EXPECT_EQ(spy.Runs().size(), static_cast<size_t>(kStateRuns));
}

TEST_F(FreshStore, HeadCommitIsTheProjectTreesHead) {
  repo_.Commit();
  // A second commit makes HEAD differ from the first, so returning any earlier commit would fail.
  std::string head = repo_.Commit();
  EXPECT_EQ(headCommit(*store_), head);
}

TEST(FreshHeadCommit, EmptyOutsideGit) {
  TempDir plain;
  Env env;
  env.here = plain / "kestrin";
  env.db_path = env.here + "/kestrin.db";
  env.global_db = env.here + "/spine.db";
  env.project = "app";
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the opening so that anything printed there stays out of the
  // test output.
  auto store = Open(env);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(headCommit(*store), "");
  store->Close();
}

// What git itself answers in `dir`, the way the program asked it before it
// read the files: a failing git is an absent fact.
GitTreeFacts GitsOwnAnswer(const std::string& dir) {
  // Trims the output of a successful run and turns a failure into an empty text. That matters
  // before the first commit, where git rev-parse HEAD exits with an error.
  auto ask = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult run = RunProcess(testkit::SandboxContext(), argv, std::chrono::milliseconds(3000));
    return run.ok() ? std::string(TrimSpace(run.out)) : std::string();
  };
  GitTreeFacts facts;
  // Inside the git directory the command succeeds but prints "false", so the text must be compared
  // and not just the exit status. HEAD is then left empty.
  facts.inside_work_tree = ask({"rev-parse", "--is-inside-work-tree"}) == "true";
  if (facts.inside_work_tree) facts.head = ask({"rev-parse", "HEAD"});
  return facts;
}

// One repository state, and whether the files alone must settle it. A firm "no", such as a
// directory outside any repository, also counts as settled.
struct TreeStateCase {
  const char* name;
  // Builds the state in a fresh repository and returns the directory to ask
  // about (absolute).
  std::string (*make)(GitRepo& repo, const TempDir& scratch);
  bool read_from_files;  // answered without git
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in make.
// Whatever they need comes through the repository and the scratch directory, both fresh for each
// case.
const TreeStateCase kTreeStates[] = {
    {"fresh repository without a commit", [](GitRepo& repo, const TempDir&) { return repo.root(); },
     true},
    {"a commit on a branch",
     [](GitRepo& repo, const TempDir&) {
       repo.Commit();
       return repo.root();
     },
     true},
    {"a subdirectory on a branch with a slash",
     [](GitRepo& repo, const TempDir&) {
       repo.Commit();
       // The slash puts the branch's file one directory deeper under refs/heads, and asking from
       // sub/dir makes the reader climb to the root.
       repo.Git("checkout -q -b topic/deep");
       repo.Commit();
       std::filesystem::create_directories(repo.root() + "/sub/dir");
       return repo.root() + "/sub/dir";
     },
     true},
    {"detached HEAD",
     [](GitRepo& repo, const TempDir&) {
       const std::string first = repo.Commit();
       repo.Commit();
       repo.Git("checkout -q --detach " + first);
       return repo.root();
     },
     true},
    {"packed refs only",
     [](GitRepo& repo, const TempDir&) {
       repo.Commit();
       // An annotated tag adds a line starting with ^ to packed-refs, holding the commit the tag
       // peels to. The reader has to get past it to find the branch.
       repo.Git("tag -a -m tagged v1");
       repo.Git("pack-refs --all");
       return repo.root();
     },
     true},
    {"a loose ref newer than its packed one",
     [](GitRepo& repo, const TempDir&) {
       repo.Commit();
       repo.Git("pack-refs --all");
       // Committing after packing leaves the old hash in packed-refs and the new one in a loose
       // file, which must win.
       repo.Commit();
       return repo.root();
     },
     true},
    {"a linked worktree",
     [](GitRepo& repo, const TempDir& scratch) {
       repo.Commit();
       // The side branch stays one commit behind the main one, so reading the wrong tree's HEAD
       // would give a different hash. A linked worktree has its own HEAD but shares the references
       // of the main repository.
       repo.Git("branch side");
       repo.Commit();
       repo.Git("pack-refs --all");
       repo.Git(fmt::format("worktree add -q '{}' side", scratch / "side"));
       return scratch / "side";
     },
     true},
    {"a submodule",
     [](GitRepo& repo, const TempDir& scratch) {
       GitRepo::Git(scratch.path(), "init -q inner");
       WriteFile(scratch / "inner/a.txt", "a\n");
       GitRepo::Git(scratch / "inner", "add a.txt");
       GitRepo::Git(scratch / "inner", "commit -q -m inner");
       repo.Commit();
       // In a submodule, .git is a file that points to the real git directory. Its commit comes
       // from the inner repository and so differs from the outer HEAD.
       repo.Git(fmt::format("submodule -q add '{}' mod", scratch / "inner"));
       return repo.root() + "/mod";
     },
     true},
    {"outside any repository", [](GitRepo&, const TempDir& scratch) { return scratch.path(); },
     true},
    {"inside the git directory",
     [](GitRepo& repo, const TempDir&) {
       repo.Commit();
       return repo.root() + "/.git/refs";
     },
     false},
    {"a corrupt packed-refs",
     [](GitRepo& repo, const TempDir&) {
       repo.Commit();
       repo.Git("pack-refs --all");
       // Packing moved the branch out of its loose file, so overwriting packed-refs destroys the
       // only record of it.
       WriteFile(repo.root() + "/.git/packed-refs", "this is not a reference\n");
       return repo.root();
     },
     false},
    {"HEAD a symbolic link elsewhere",
     [](GitRepo& repo, const TempDir& scratch) {
       const std::string commit = repo.Commit();
       // The link's target holds a valid hash, so it is the link itself, not its content, that
       // must send the question to git.
       WriteFile(scratch / "HEAD", commit + "\n");
       std::filesystem::remove(repo.root() + "/.git/HEAD");
       std::filesystem::create_symlink(scratch / "HEAD", repo.root() + "/.git/HEAD");
       return repo.root();
     },
     false},
    {"a reference format this reader does not read (reftable)",
     [](GitRepo& repo, const TempDir&) {
       repo.Commit();
       repo.Git("config core.repositoryformatversion 1");
       repo.Git("config extensions.refStorage reftable");
       return repo.root();
     },
     false},
    {"a bare repository declared in the config",
     [](GitRepo& repo, const TempDir&) {
       repo.Commit();
       repo.Git("config core.bare true");
       return repo.root();
     },
     false},
    {"a directory that does not exist",
     [](GitRepo& repo, const TempDir&) { return repo.root() + "/missing"; }, false},
};

class GitTreeStates : public ::testing::TestWithParam<TreeStateCase> {};

// The facts read from the files equal git's own answer, and git is asked
// exactly when the files hold something out of the ordinary.
TEST_P(GitTreeStates, SameAsGitsOwnAnswer) {
  const TreeStateCase& c = GetParam();
  TempDir scratch;
  GitRepo repo;
  const std::string dir = c.make(repo, scratch);
  // Git answers after the state is built and before the reader is tried, which gives both the same
  // tree to look at.
  const GitTreeFacts git = GitsOwnAnswer(dir);

  const std::optional<GitTreeFacts> read = ReadGitTreeFacts(testkit::SandboxContext(), dir);
  EXPECT_EQ(read.has_value(), c.read_from_files);
  // Without an answer from the files there is nothing to compare here; the probe below must then
  // get its facts from git.
  if (read) {
    EXPECT_EQ(read->inside_work_tree, git.inside_work_tree);
    EXPECT_EQ(read->head, git.head);
  }
  // ProbeGitTree adds its git runs to this counter, so zero means the files were enough.
  int runs = 0;
  const GitTreeFacts probed = ProbeGitTree(testkit::SandboxContext(), dir, &runs);
  EXPECT_EQ(probed.inside_work_tree, git.inside_work_tree);
  EXPECT_EQ(probed.head, git.head);
  EXPECT_EQ(runs > 0, !c.read_from_files);
}

INSTANTIATE_TEST_SUITE_P(Table, GitTreeStates, ::testing::ValuesIn(kTreeStates),
                         [](const auto& test) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "a commit on a branch" becomes "acommitonabranch". Two
                           // states must not become equal once stripped.
                           std::string name;
                           for (char ch : std::string(test.param.name)) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

// The states above that have a HEAD really have one, so the comparison is
// not between two empty answers.
TEST(GitTreeStatesCover, CommitsAndNone) {
  TempDir scratch;
  GitRepo repo;
  // An answer with an empty head differs from no answer: the files settle that there is no commit
  // yet.
  EXPECT_EQ(ReadGitTreeFacts(testkit::SandboxContext(), repo.root())->head, "");
  const std::string commit = repo.Commit();
  EXPECT_EQ(ReadGitTreeFacts(testkit::SandboxContext(), repo.root())->head, commit);
  EXPECT_FALSE(ReadGitTreeFacts(testkit::SandboxContext(), scratch.path())->inside_work_tree);
}

// Git's discovery variables change where it looks; then only git knows.
TEST(GitTreeStatesCover, DiscoveryVariablesLeaveItToGit) {
  GitRepo repo;
  repo.Commit();
  CallContext ctx = testkit::SandboxContext();
  // The same repository is readable before the variable is set, so the refusal below comes from
  // GIT_DIR alone.
  EXPECT_TRUE(ReadGitTreeFacts(ctx, repo.root()).has_value());
  ctx.vars["GIT_DIR"] = "/nonexistent";
  EXPECT_FALSE(ReadGitTreeFacts(ctx, repo.root()).has_value());
}

}  // namespace
}  // namespace dovrel
