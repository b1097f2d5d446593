/*
 * Tests reading a token file from disk and picking up its changes. The first three tests call
 * ReadTokenFile directly on files made in a temporary directory and compare the exact error texts.
 * The TokenFileReload tests open a TokenFile on a clock that they advance by hand, so they need no
 * sleeping: they change the file, move the clock, and look up tokens through Current(). The log
 * lines are collected in a vector, which shows both what was reported and how often.
 */
#include "mcp/token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;

const std::string kAlpha = "alpha-" + std::string(40, 'a');
const std::string kBeta = "beta-" + std::string(40, 'b');

// The explicit chmod sets the exact mode whatever the umask, and also when the file already
// exists.
void WriteModed(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

TEST(TokenFile, RefusesFilesOthersCouldReadOrChange) {
  TempDir dir;
  const std::string path = dir / "tokens";
  struct Case {
    mode_t mode;
    bool accepted;
  };
  // 0400 passes because only the group and other bits count; one such bit, for reading or for
  // writing, is enough to refuse.
  const Case cases[] = {{0600, true},  {0400, true},  {0640, false},
                        {0604, false}, {0620, false}, {0602, false}};
  for (const Case& c : cases) {
    WriteModed(path, kAlpha + " alpha\n", c.mode);
    Result<TokenTable> table = ReadTokenFile(path);
    EXPECT_EQ(bool(table), c.accepted) << std::oct << c.mode;
    if (!table) {
      EXPECT_EQ(table.error().message(),
                fmt::format("token file {} may be read or changed by others (mode {:04o}): chmod "
                            "600 {}",
                            path, c.mode, path));
    }
  }
}

TEST(TokenFile, RefusesWhatIsNotARegularFileAndAMissingOne) {
  TempDir dir;
  // A blocking read-only open of a FIFO waits for a writer, and there is none here, so without
  // O_NONBLOCK the test would hang.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "directory");
  chmod((dir / "directory").c_str(), 0700);
  for (const std::string name : {"fifo", "directory"}) {
    Result<TokenTable> table = ReadTokenFile(dir / name);
    ASSERT_FALSE(table) << name;
    EXPECT_EQ(table.error().message(), "token file " + dir / name + " is not a regular file");
  }
  Result<TokenTable> missing = ReadTokenFile(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir / "none" + ": no such file or directory");
}

TEST(TokenFile, ALineThatDoesNotParseNamesFileAndLine) {
  TempDir dir;
  WriteModed(dir / "tokens", "# team\n" + kAlpha + " alpha\nshort beta\n");
  Result<TokenTable> table = ReadTokenFile(dir / "tokens");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().message(),
            "token file " + dir / "tokens" +
                ", line 3: the token is 5 characters long; a token needs at least 32");
}

// A token file whose clock the test moves, and whose log it reads.
class TokenFileReload : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "tokens";
    WriteModed(path_, kAlpha + " alpha\n");
    // Both callbacks capture this, so the TokenFile must not outlive the fixture's clock and log;
    // file_ is declared after them and so destroyed first.
    Result<std::unique_ptr<TokenFile>> file = TokenFile::Open(
        path_, [this] { return now_; }, [this](const std::string& line) { log_.push_back(line); });
    ASSERT_TRUE(file) << file.error().message();
    file_ = std::move(*file);
  }

  // The line of `token` in the table in force, 0 when it is not there.
  int LineOf(const std::string& token) {
    // The temporary table pointer ends with this statement, but file_ still holds the same table,
    // and grant is read before another Current() could replace it.
    const TokenGrant* grant = file_->Current()->Find(token);
    return grant == nullptr ? 0 : grant->line;
  }
  void Tick() { now_ += std::chrono::seconds(1); }

  TempDir dir_;
  std::string path_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::string> log_;
  std::unique_ptr<TokenFile> file_;
};

TEST_F(TokenFileReload, AnEditTakesEffectOnceASecondHasPassed) {
  EXPECT_EQ(LineOf(kAlpha), 1);
  WriteModed(path_, "# revoked alpha\n" + kBeta + " beta\n");
  // 999 ms is still inside the one-second limit; the further millisecond makes exactly 1000, which
  // is enough.
  now_ += std::chrono::milliseconds(999);
  EXPECT_EQ(LineOf(kAlpha), 1) << "looked again within the second";
  now_ += std::chrono::milliseconds(1);
  EXPECT_EQ(LineOf(kAlpha), 0);
  EXPECT_EQ(LineOf(kBeta), 2);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"token file " + path_ + " re-read: 1 token for 1 project"}));
  Tick();
  EXPECT_EQ(LineOf(kBeta), 2);
  EXPECT_EQ(log_.size(), 1u) << "an unchanged file is not read again";
}

TEST_F(TokenFileReload, AnEditThatDoesNotParseKeepsTheTableAndIsLoggedOnce) {
  WriteModed(path_, kAlpha + " alpha\n" + kBeta + " beta,\n");
  Tick();
  EXPECT_EQ(LineOf(kAlpha), 1);
  EXPECT_EQ(LineOf(kBeta), 0);
  Tick();
  EXPECT_EQ(LineOf(kAlpha), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "token file " + path_ +
                      ", line 2: an empty project name between commas (list them as "
                      "alpha,beta); the change is not used, the previous tokens stay in force"}));
  // Made readable by others: refused the same way, whatever it holds.
  WriteModed(path_, kBeta + " beta\n", 0644);
  Tick();
  EXPECT_EQ(LineOf(kAlpha), 1);
  EXPECT_EQ(LineOf(kBeta), 0);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_NE(log_[1].find("may be read or changed by others"), std::string::npos) << log_[1];
  // Fixed: taken.
  chmod(path_.c_str(), 0600);
  // Only the mode changed since the last look; chmod moves ctime, so the stamp differs and the
  // file is read.
  Tick();
  EXPECT_EQ(LineOf(kAlpha), 0);
  EXPECT_EQ(LineOf(kBeta), 1);
  for (const std::string& line : log_) {
    EXPECT_EQ(line.find(kAlpha), std::string::npos) << line;
    EXPECT_EQ(line.find(kBeta), std::string::npos) << line;
  }
}

TEST_F(TokenFileReload, AFileThatDisappearsKeepsTheLastGoodTableLoggedOnce) {
  ASSERT_EQ(unlink(path_.c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    Tick();
    EXPECT_EQ(LineOf(kAlpha), 1);
  }
  EXPECT_EQ(log_, (std::vector<std::string>{"token file gone or unreadable: stat " + path_ +
                                            ": no such file or directory; the last good tokens "
                                            "stay in force"}));
  // Back, by a rename over the path as editors save: read again.
  WriteModed(dir_ / "tokens.new", kBeta + " beta\n");
  ASSERT_EQ(rename((dir_ / "tokens.new").c_str(), path_.c_str()), 0);
  Tick();
  EXPECT_EQ(LineOf(kBeta), 1);
  EXPECT_EQ(LineOf(kAlpha), 0);
  ASSERT_EQ(log_.size(), 2u);
  // Gone again: logged again.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  // The successful stat in between cleared the missing flag, so a second disappearance is reported
  // as the third log line.
  Tick();
  EXPECT_EQ(LineOf(kBeta), 1);
  EXPECT_EQ(log_.size(), 3u);
}

}  // namespace
}  // namespace dovrel
