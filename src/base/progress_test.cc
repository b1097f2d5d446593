#include "base/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace dovrel {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock the test moves by hand.
struct FakeClock {
  TimePoint now{};
  ProgressReporter::Clock Fn() {
    return [this] { return now; };
  }
};

// A pipe standing in for the terminal, read back by the test.
class Screen {
 public:
  Screen() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Screen() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  std::string Take() {
    std::string text;
    char buf[4096];
    ssize_t got;
    while ((got = read(fds_[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(Progress, QuietForTheFirstSecondThenRedrawnAndCleared) {
  FakeClock clock;
  Screen screen;
  ProgressReporter reporter(screen.fd(), ProgressReporter::Style::kRedraw, clock.Fn());
  reporter.Begin("importing memories", 10);
  clock.now += 900ms;
  reporter.Advance(4);
  EXPECT_EQ(screen.Take(), "");  // a quick command shows nothing

  clock.now += 200ms;  // 1.1 s in: 5 of 10 done
  reporter.Advance();
  EXPECT_EQ(screen.Take(), "\r[kestrin] importing memories: 5/10 (50%), 5/s, about 1s left\x1b[K");

  clock.now += 50ms;  // too soon to redraw
  reporter.Advance();
  EXPECT_EQ(screen.Take(), "");

  clock.now += 100ms;
  reporter.Advance();
  EXPECT_TRUE(screen.Take().starts_with("\r[kestrin] importing memories: 7/10 (70%)"));

  reporter.End();
  EXPECT_EQ(screen.Take(), "\r\x1b[K");
  reporter.End();  // once is enough
  EXPECT_EQ(screen.Take(), "");
}

TEST(Progress, AStageThatNeverShowedLeavesNothingToClear) {
  FakeClock clock;
  Screen screen;
  {
    ProgressReporter reporter(screen.fd(), ProgressReporter::Style::kRedraw, clock.Fn());
    ProgressStage stage(&reporter, "indexing", 3);
    stage.Advance(3);
  }
  EXPECT_EQ(screen.Take(), "");
}

TEST(Progress, UnknownTotalsShowACount) {
  FakeClock clock;
  Screen screen;
  ProgressReporter reporter(screen.fd(), ProgressReporter::Style::kRedraw, clock.Fn());
  reporter.Begin("dumping events", 0);
  clock.now += 2s;
  reporter.Advance(30);
  EXPECT_EQ(screen.Take(), "\r[kestrin] dumping events: 30 done, 15/s\x1b[K");
}

TEST(Progress, ADumbTerminalGetsPlainLinesNowAndThen) {
  FakeClock clock;
  Screen screen;
  ProgressReporter reporter(screen.fd(), ProgressReporter::Style::kLines, clock.Fn());
  reporter.Begin("checking", 100);
  clock.now += 1500ms;
  reporter.Advance(10);
  EXPECT_EQ(screen.Take(), "[kestrin] checking: 10/100 (10%), 7/s, about 14s left\n");
  clock.now += 1s;
  reporter.Advance(10);
  EXPECT_EQ(screen.Take(), "");  // not yet time for another line
  clock.now += 1500ms;
  reporter.Advance(10);
  // 30 in 4 s: 7.5 a second, shown rounded.
  EXPECT_EQ(screen.Take(), "[kestrin] checking: 30/100 (30%), 8/s, about 9s left\n");
  reporter.End();
  EXPECT_EQ(screen.Take(), "");  // no cursor control: nothing to clear
}

// A terminal that goes away answers EIO: the reporter falls silent and the
// work goes on.
TEST(Progress, AClosedTerminalSilencesItWithoutHarm) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  close(master);
  FakeClock clock;
  {
    ProgressReporter reporter(slave, ProgressReporter::Style::kRedraw, clock.Fn());
    reporter.Begin("importing memories", 1000);
    for (int i = 0; i < 1000; ++i) {
      clock.now += 10ms;
      reporter.Advance();
    }
    reporter.End();
  }
  // The loop above returned (a reporter that retried the failed write
  // would never get here), on a terminal that really refuses writes.
  errno = 0;
  EXPECT_EQ(write(slave, "x", 1), -1);
  EXPECT_EQ(errno, EIO);
  close(slave);
}

}  // namespace
}  // namespace dovrel
