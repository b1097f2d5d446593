#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace dovrel {
namespace {

using std::chrono::seconds;

TEST(RunProcess, ExitStatusOutputAndStart) {
  ProcessResult echo = RunProcess({"sh", "-c", "printf hi; exit 0"}, seconds(10));
  EXPECT_TRUE(echo.ok());
  EXPECT_EQ(echo.out, "hi");
  ProcessResult failing = RunProcess({"sh", "-c", "exit 3"}, seconds(10));
  EXPECT_FALSE(failing.ok());
  EXPECT_EQ(failing.exit_code, 3);
  ProcessResult missing = RunProcess({"dovrel-no-such-program"}, seconds(10));
  EXPECT_FALSE(missing.ok());
}

// With SIGCHLD ignored the kernel reaps the child itself, so waitpid fails
// and the child's status is never known: that is no success.
TEST(RunProcess, AChildWhoseStatusIsUnknownFailed) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  ProcessResult run = RunProcess({"true"}, seconds(10));
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_FALSE(run.ok());
}

}  // namespace
}  // namespace dovrel
