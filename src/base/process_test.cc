#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace dovrel {
namespace {

using std::chrono::seconds;

// The variables the children below see: a PATH to find sh and true on.
const CallContext ctx_ = [] {
  CallContext ctx;
  ctx.vars = {{"PATH", "/usr/bin:/bin"}};
  return ctx;
}();

TEST(RunProcess, ExitStatusOutputAndStart) {
  ProcessResult echo = RunProcess(ctx_, {"sh", "-c", "printf hi; exit 0"}, seconds(10));
  EXPECT_TRUE(echo.ok());
  EXPECT_EQ(echo.out, "hi");
  ProcessResult failing = RunProcess(ctx_, {"sh", "-c", "exit 3"}, seconds(10));
  EXPECT_FALSE(failing.ok());
  EXPECT_EQ(failing.exit_code, 3);
  ProcessResult missing = RunProcess(ctx_, {"dovrel-no-such-program"}, seconds(10));
  EXPECT_FALSE(missing.ok());
}

TEST(RunProcess, TheChildSeesTheContextsVariablesAndPath) {
  CallContext ctx;
  ctx.vars = {{"PATH", "/usr/bin:/bin"}, {"DOVREL_SEEN", "by the child"}};
  ProcessResult run = RunProcess(ctx, {"sh", "-c", "printf %s \"$DOVREL_SEEN\""}, seconds(10));
  EXPECT_TRUE(run.ok());
  EXPECT_EQ(run.out, "by the child");

  // A name is looked up on the context's PATH, not the process's.
  ctx.vars["PATH"] = "/nonexistent";
  EXPECT_FALSE(RunProcess(ctx, {"sh", "-c", "exit 0"}, seconds(10)).started);
  // A path with a "/" is run as given.
  EXPECT_TRUE(RunProcess(ctx, {"/bin/sh", "-c", "exit 0"}, seconds(10)).ok());
}

// With SIGCHLD ignored the kernel reaps the child itself, so waitpid fails
// and the child's status is never known: that is no success.
TEST(RunProcess, AChildWhoseStatusIsUnknownFailed) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  ProcessResult run = RunProcess(ctx_, {"true"}, seconds(10));
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_FALSE(run.ok());
}

}  // namespace
}  // namespace dovrel
