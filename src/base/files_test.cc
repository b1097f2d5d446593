#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "base/paths.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;
using testkit::WriteFile;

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

// Runs `read` in a child process that an alarm ends after a few seconds,
// so a reader that blocks (on a FIFO without a writer) fails the test
// instead of hanging the suite. The child's exit status says what `read`
// answered: 0 read, 1 refused.
int InChildWithDeadline(const std::function<bool()>& read) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    _exit(read() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ReadCapped, ReadsARegularFileUpToItsCap) {
  TempDir dir;
  const std::string path = dir / "ten.txt";
  WriteFile(path, "0123456789");
  Result<std::string> whole = ReadCapped(path, 10);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(*whole, "0123456789");
  Result<std::string> over = ReadCapped(path, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            path + " holds more than 9 bytes, the most this reads; refusing it");
  Result<std::string> missing = ReadCapped(dir / "nope", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "nope") + ": no such file or directory");
}

// A file whose size on record is 0 but which holds more: the cap is kept by
// counting what is read, not by believing stat.
TEST(ReadCapped, CountsWhatItReadsNotWhatStatSays) {
  struct stat st {};
  ASSERT_EQ(stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  Result<std::string> got = ReadCapped("/proc/self/status", 16);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("more than 16 bytes"), std::string::npos);
}

// The whole of a file whatever its size on record: /proc's claims 0 bytes,
// and one past the first read's room takes more than one.
TEST(ReadCapped, ReadsPastWhatStatSaysUpToTheCap) {
  Result<std::string> status = ReadCapped("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->rfind("Name:", 0), 0u) << *status;
  EXPECT_NE(status->find("\nPid:"), std::string::npos);

  TempDir dir;
  const std::string path = dir / "big.txt";
  std::string big;
  for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i) + '\n';
  WriteFile(path, big);
  Result<std::string> whole = ReadCapped(path, static_cast<int64_t>(big.size()));
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(*whole, big);
  EXPECT_FALSE(ReadCapped(path, static_cast<int64_t>(big.size()) - 1));
}

// Absence is an answer; any other failure is still the error ReadFile gives.
TEST(ReadFileIfPresent, TellsAnAbsentFileFromOneThatCannotBeRead) {
  TempDir dir;
  const std::string path = dir / "kestrin.json";
  Result<std::optional<std::string>> absent = ReadFileIfPresent(path);
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_FALSE(absent->has_value());

  WriteFile(path, "{}");
  Result<std::optional<std::string>> present = ReadFileIfPresent(path);
  ASSERT_TRUE(present) << present.error().message();
  EXPECT_EQ(present->value_or("<none>"), "{}");

  Result<std::optional<std::string>> directory = ReadFileIfPresent(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.error().message().find("is not a regular file"), std::string::npos);
  EXPECT_FALSE(ReadFileIfPresent(path + "/under-a-file"));
}

TEST(ReadCapped, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero-link").c_str()), 0);
  struct Case {
    std::string path;
    std::string kind;
  };
  for (const Case& c : std::vector<Case>{{fifo, "FIFO"},
                                         {"/dev/zero", "character device"},
                                         {dir / "zero-link", "character device"},
                                         {dir.path(), "directory"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(InChildWithDeadline([&] { return ReadCapped(c.path, 1 << 20).has_value(); }), 1);
    Result<std::string> got = ReadCapped(c.path, 1 << 20);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              c.path + " is not a regular file (it is a " + c.kind + "); refusing to read it");
  }
}

TEST(ReadStreamCapped, RefusesOneByteOverTheCap) {
  std::istringstream exact("12345");
  Result<std::string> got = ReadStreamCapped(exact, 5, "standard input");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "12345");
  std::istringstream over("123456");
  Result<std::string> refused = ReadStreamCapped(over, 5, "standard input");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "standard input holds more than 5 bytes, the most this reads; refusing it");
  // An endless source stops at the cap.
  std::ifstream zero("/dev/zero", std::ios::binary);
  EXPECT_FALSE(ReadStreamCapped(zero, 1 << 20, "standard input"));
}

}  // namespace
}  // namespace dovrel
