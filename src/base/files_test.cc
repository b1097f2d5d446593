#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Files, ReplaceFileSetsTheModeAndLeavesNoTemporary) {
  TempDir dir;
  const std::string secret = dir / "secret.json";
  const std::string shared = dir / "settings.json";
  ASSERT_TRUE(ReplaceFile(secret, "one"));
  ASSERT_TRUE(ReplaceFile(secret, "two"));
  ASSERT_TRUE(ReplaceFile(shared, "{}\n", 0644));
  EXPECT_EQ(Read(secret), "two");
  EXPECT_EQ(Mode(secret), 0600u);
  EXPECT_EQ(Mode(shared), 0644u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  // A directory that does not exist: the error names the operation, and
  // nothing is left behind.
  Status failed = ReplaceFile(dir / "missing/x.json", "x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("create ")) << failed.error().message();
}

TEST(Files, WriteSyncedAppendsOrTruncates) {
  TempDir dir;
  const std::string path = dir / ".gitignore";
  ASSERT_TRUE(WriteSynced(path, O_APPEND, "a\n", 0644));
  ASSERT_TRUE(WriteSynced(path, O_APPEND, "b\n", 0644));
  EXPECT_EQ(Read(path), "a\nb\n");
  ASSERT_TRUE(WriteSynced(path, O_TRUNC, "c\n", 0644));
  EXPECT_EQ(Read(path), "c\n");
  EXPECT_FALSE(WriteSynced(dir / "missing/f", O_TRUNC, "x", 0644));
}

TEST(Files, FdClosesOnceWhoeverOwnsIt) {
  int raw[2];
  ASSERT_EQ(pipe(raw), 0);
  Fd write_end(raw[1]);
  {
    Fd read_end(raw[0]);
    Fd moved(std::move(read_end));
    EXPECT_FALSE(read_end.valid());
    EXPECT_EQ(moved.get(), raw[0]);
  }
  // The read end was closed when its last owner went.
  EXPECT_EQ(fcntl(raw[0], F_GETFD), -1);
  EXPECT_TRUE(write_end.Close("pipe"));
  EXPECT_FALSE(write_end.valid());
  EXPECT_TRUE(write_end.Close("pipe"));  // nothing left to close
}

}  // namespace
}  // namespace dovrel
