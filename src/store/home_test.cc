#include "store/home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/process.h"
#include "store/env.h"
#include "support.h"

namespace dovrel {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::WriteFile;

// A machine in a temporary directory: projects under work/, a per-project
// copy of the program in app/kestrin, a build tree and an installation
// prefix.
class FindHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"work/app/src/deep", "work/plain/sub", "prefix/bin", "build"}) {
      fs::create_directories(at(dir));
    }
  }

  std::string at(const std::string& name) const { return dir_ / name; }

  // A store's marker file (kestrin.json or kestrin.db) at `home`.
  void Store(const std::string& home, const std::string& file = "kestrin.json") {
    fs::create_directories(at(home));
    WriteFile(at(home) + "/" + file, file == "kestrin.json" ? "{}\n" : "");
  }

  // The outcome as one text: the origin's name and the home found.
  std::string Outcome(const std::string& start, const std::string& exe_dir) const {
    HomeLookup found = FindHome(at(start), at(exe_dir));
    const char* origin = "";
    switch (found.origin) {
      case HomeOrigin::kGiven:
        origin = "given";
        break;
      case HomeOrigin::kBesideExecutable:
        origin = "beside";
        break;
      case HomeOrigin::kFoundUpward:
        origin = "upward";
        break;
      case HomeOrigin::kMainWorktree:
        origin = "main-worktree";
        break;
      case HomeOrigin::kExecutableDir:
        origin = "exe-dir";
        break;
      case HomeOrigin::kNotFound:
        origin = "not-found";
        break;
    }
    std::string dir = found.dir;
    if (dir.starts_with(dir_.path() + "/")) dir = dir.substr(dir_.path().size() + 1);
    return std::string(origin) + " " + dir;
  }

  TempDir dir_;
};

TEST_F(FindHomeTest, TheNearestKestrinAboveTheCurrentDirectoryIsTheHome) {
  Store("work/app/kestrin");
  EXPECT_EQ(Outcome("work/app/src/deep", "prefix/bin"), "upward work/app/kestrin");
  EXPECT_EQ(Outcome("work/app", "prefix/bin"), "upward work/app/kestrin");
  // Inside the home itself, the project above it is found.
  EXPECT_EQ(Outcome("work/app/kestrin", "prefix/bin"), "upward work/app/kestrin");
  // A database alone marks a store as well; the nearer one wins.
  Store("work/app/src/kestrin", "kestrin.db");
  EXPECT_EQ(Outcome("work/app/src/deep", "prefix/bin"), "upward work/app/src/kestrin");
  // An empty kestrin/ folder is no store and is passed over.
  fs::create_directories(at("work/app/src/deep/kestrin"));
  EXPECT_EQ(Outcome("work/app/src/deep", "build"), "upward work/app/src/kestrin");
}

TEST_F(FindHomeTest, AStoreBesideTheExecutableKeepsItsMeaning) {
  Store("work/app/kestrin");
  // A per-project copy of the program with its store beside it wins over
  // whatever the current directory would find.
  Store("work/plain/kestrin-copy", "kestrin.db");
  EXPECT_EQ(Outcome("work/app/src", "work/plain/kestrin-copy"), "beside work/plain/kestrin-copy");
  // So does an installed program that has a store beside it.
  Store("prefix/bin");
  EXPECT_EQ(Outcome("work/app/src", "prefix/bin"), "beside prefix/bin");
}

TEST_F(FindHomeTest, NothingFoundLeavesACopyItsFolderAndAnInstalledProgramNone) {
  // A fresh per-project copy creates its store beside itself, as before.
  EXPECT_EQ(Outcome("work/plain/sub", "build"), "exe-dir build");
  // An installed program must not: every project would share that store.
  EXPECT_EQ(Outcome("work/plain/sub", "prefix/bin"), "not-found prefix/bin");
  const HomeLookup none = FindHome(at("work/plain/sub"), at("prefix/bin"));
  const std::string message = NoStoreHere(none).message();
  EXPECT_NE(message.find(at("work/plain/sub")), std::string::npos) << message;
  EXPECT_NE(message.find(at("prefix/bin")), std::string::npos) << message;
  EXPECT_NE(message.find("dovrel init"), std::string::npos) << message;
  EXPECT_NE(message.find("KESTRIN_HOME"), std::string::npos) << message;
}

// The hint names the repository's top as one shell word, quoted when the
// path holds a space or an apostrophe, so that it runs as printed.
TEST_F(FindHomeTest, TheInitHintNamesTheRepositoryTopAsOneShellWord) {
  std::filesystem::create_directories(at("work/it's mine/.git"));
  std::filesystem::create_directories(at("work/it's mine/src"));
  const HomeLookup none = FindHome(at("work/it's mine/src"), at("prefix/bin"));
  const std::string message = NoStoreHere(none).message();
  // The temporary folder's own name is plain: only the last part is quoted.
  const std::string quoted = "'" + at("work/it") + "'\\''s mine'";
  EXPECT_NE(message.find("  dovrel init " + quoted + "\n"), std::string::npos) << message;
}

TEST(IsInstalledBinTest, OnlyThePrefixBinFolderCounts) {
  EXPECT_TRUE(IsInstalledBin("/usr/local/bin"));
  EXPECT_TRUE(IsInstalledBin("/home/me/.local/bin"));
  EXPECT_FALSE(IsInstalledBin("/work/app/kestrin"));
  EXPECT_FALSE(IsInstalledBin("/work/dovrel/build/release"));
  EXPECT_FALSE(IsInstalledBin("/work/binaries"));
}

TEST(FindHomeUpwardTest, StopsAtTheGivenTop) {
  TempDir dir;
  fs::create_directories(dir / "repo/a/b");
  fs::create_directories(dir / "kestrin");
  WriteFile(dir / "kestrin/kestrin.json", "{}\n");
  EXPECT_EQ(FindHomeUpward(dir / "repo/a/b"), dir / "kestrin");
  EXPECT_EQ(FindHomeUpward(dir / "repo/a/b", dir / "repo"), std::nullopt);
}

// A linked worktree whose kestrin.json is kept out of git has no kestrin/
// of its own: the search goes on at the same place in the main worktree,
// and the store found there is shared as a home in the linked worktree.
TEST(FindHomeWorktree, ALinkedWorktreeFindsTheMainWorktreesKestrin) {
  TempDir dir;
  const std::string app = dir / "app";
  const std::string fix = dir / "app-fix";
  fs::create_directories(app + "/src");
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", app, "-c", "user.name=t", "-c", "user.email=t@t"});
    ProcessResult run = RunProcess(testkit::SandboxContext(), args, std::chrono::seconds(10));
    ASSERT_TRUE(run.ok()) << args[7];
  };
  git({"init", "-q"});
  WriteFile(app + "/src/x.txt", "x\n");
  git({"add", "src"});
  git({"commit", "-q", "-m", "first"});
  git({"worktree", "add", "-q", fix});
  fs::create_directories(app + "/kestrin");
  WriteFile(app + "/kestrin/kestrin.json", "{\"project\": \"app\"}\n");

  HomeLookup found = FindHome(fix + "/src", dir / "prefix/bin");
  EXPECT_EQ(found.origin, HomeOrigin::kMainWorktree);
  EXPECT_EQ(found.dir, fix + "/kestrin");
  Env env = NewEnvFor(testkit::SandboxContext(), found.dir, "", WorktreeNotice::kQuiet);
  EXPECT_EQ(env.db_path, app + "/kestrin/kestrin.db");
  EXPECT_EQ(env.project, "app");
}

}  // namespace
}  // namespace dovrel
