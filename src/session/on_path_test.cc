#include "session/on_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;
using testkit::WriteFile;

const std::string kOurs = "dovrel 26073102 (schema v12)\n";

// A world of directories for the search path: a build tree holding the
// running program, a home, and directories that may hold other dovrels.
class PathNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"build", "home/.local/bin", "usr/bin", "empty", "opt/bin"}) {
      std::filesystem::create_directories(at(dir));
    }
    WriteFile(at("build/CMakeCache.txt"), "");
    Program("build/dovrel", kOurs);
    Program("opt/bin/dovrel", kOurs);
  }

  std::string at(const std::string& name) const { return dir_ / name; }
  std::string home() const { return at("home"); }

  // An executable shell script at `name` that prints `version` when asked,
  // or fails when `version` is empty.
  void Program(const std::string& name, const std::string& version) {
    const std::string body = version.empty() ? "exit 3\n" : "printf '%s' '" + version + "'\n";
    WriteFile(at(name), "#!/bin/sh\n" + body);
    chmod(at(name).c_str(), 0755);
  }

  std::vector<std::string> Notice(const std::string& path_var,
                                  const std::string& self = "build/dovrel") {
    return PathNotice(testkit::SandboxContext(), path_var, home(), RunningProgram{at(self), kOurs});
  }

  std::string install() const { return "  cmake --install " + at("build") + " --prefix ~/.local"; }

  TempDir dir_;
};

TEST_F(PathNoticeTest, NoDovrelOnThePath) {
  const std::string problem =
      "the hooks run `dovrel` by name, and no dovrel is on the PATH: every session and prompt of "
      "this project would fail with \"command not found\".";
  EXPECT_EQ(Notice(at("empty") + ":" + at("usr/bin")),
            (std::vector<std::string>{problem, "install this build with:", install(),
                                      "and make sure ~/.local/bin is on the PATH."}));
  // With ~/.local/bin already on the path, installing there is enough.
  EXPECT_EQ(Notice(at("empty") + ":" + at("home/.local/bin")),
            (std::vector<std::string>{problem, "install this build with:", install()}));
  // A file named dovrel that may not be run is not found.
  WriteFile(at("usr/bin/dovrel"), "#!/bin/sh\n");
  chmod(at("usr/bin/dovrel").c_str(), 0644);
  EXPECT_EQ(Notice(at("usr/bin")).front(), problem);
}

TEST_F(PathNoticeTest, ThisBuildOnThePathNeedsNoNotice) {
  // The very file, reached through a symbolic link, with kestrin beside it
  // as install puts it.
  std::filesystem::create_symlink(at("build/dovrel"), at("usr/bin/dovrel"));
  std::filesystem::create_symlink("dovrel", at("usr/bin/kestrin"));
  EXPECT_EQ(Notice(at("empty") + ":" + at("usr/bin")), std::vector<std::string>{});
  // A copy installed elsewhere that answers with the same version line.
  Program("opt/bin/kestrin", kOurs);
  EXPECT_EQ(Notice(at("opt/bin")), std::vector<std::string>{});
}

// The hints of the program's messages run `kestrin`: with dovrel in place,
// a missing kestrin, or another program of that name first on the path,
// gets the link to make beside dovrel.
TEST_F(PathNoticeTest, KestrinIsCheckedOnceDovrelIsFound) {
  const std::vector<std::string> missing = {
      "the hints in this program's messages run `kestrin ...`, and no kestrin is on the PATH: an "
      "agent that follows one gets \"command not found\". Link it beside dovrel:",
      "  ln -s dovrel " + at("opt/bin/kestrin")};
  EXPECT_EQ(Notice(at("opt/bin")), missing);

  Program("usr/bin/kestrin", "kestrin bird watcher 2.1\n");
  EXPECT_EQ(Notice(at("usr/bin") + ":" + at("opt/bin")),
            (std::vector<std::string>{
                "the hints in this program's messages run `kestrin ...`, and the kestrin on the "
                "PATH is another program: " +
                    at("usr/bin/kestrin") +
                    " is \"kestrin bird watcher 2.1\". Put a link to dovrel ahead of it:",
                "  ln -s dovrel " + at("opt/bin/kestrin")}));

  // Beside the right dovrel, and first: no notice.
  std::filesystem::create_symlink("dovrel", at("opt/bin/kestrin"));
  EXPECT_EQ(Notice(at("opt/bin") + ":" + at("usr/bin")), std::vector<std::string>{});
}

TEST_F(PathNoticeTest, AnotherBuildOnThePath) {
  Program("usr/bin/dovrel", "dovrel 26010101 (schema v11)\n");
  EXPECT_EQ(Notice(at("usr/bin") + ":" + at("home/.local/bin")),
            (std::vector<std::string>{
                "the hooks run `dovrel` by name, and the one on the PATH is another build: " +
                    at("usr/bin/dovrel") +
                    " is \"dovrel 26010101 (schema v11)\", this one is \"dovrel 26073102 "
                    "(schema v12)\".",
                "install this build with:", install(),
                "and make sure ~/.local/bin comes before " + at("usr/bin") + " on the PATH."}));
  // An older install in ~/.local/bin itself is replaced by the install.
  Program("home/.local/bin/dovrel", "dovrel 26010101 (schema v11)\n");
  EXPECT_EQ(Notice(at("home/.local/bin") + ":" + at("usr/bin")).size(), 3u);
}

TEST_F(PathNoticeTest, ADovrelThatGivesNoVersionIsAnotherBuild) {
  Program("usr/bin/dovrel", "");
  std::vector<std::string> notice = Notice(at("usr/bin"));
  ASSERT_FALSE(notice.empty());
  EXPECT_EQ(notice.front(),
            "the hooks run `dovrel` by name, and the one on the PATH is another build: " +
                at("usr/bin/dovrel") +
                " gives no version, this one is \"dovrel 26073102 (schema v12)\".");
}

TEST_F(PathNoticeTest, OutsideABuildTreeItNamesTheDirectoryToPutOnThePath) {
  Program("usr/bin/dovrel", "dovrel 1\n");
  EXPECT_EQ(Notice(at("usr/bin"), "opt/bin/dovrel").back(),
            "put " + at("opt/bin") + " on the PATH, ahead of " + at("usr/bin") + ".");
  EXPECT_EQ(Notice(at("empty"), "opt/bin/dovrel").back(), "put " + at("opt/bin") + " on the PATH.");
}

}  // namespace
}  // namespace dovrel
