// Long commands report their progress to the reporter they are given, and
// only there: the answer on the output stream stays exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/commands.h"
#include "base/progress.h"
#include "cli/dispatch.h"
#include "support.h"

namespace dovrel {
namespace {

using namespace std::chrono_literals;

class CommandProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.vars["KESTRIN_HOME"] = dir_ / "kestrin";
    ASSERT_EQ(pipe2(screen_, O_NONBLOCK | O_CLOEXEC), 0);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(
          Run({"remember", "--body", "body " + std::to_string(i), "memory", std::to_string(i)}));
    }
    out_.str("");
  }
  void TearDown() override {
    close(screen_[0]);
    close(screen_[1]);
  }

  // Runs in-process; with a reporter on the test's screen whose clock moves
  // 400 ms at every reading, so every command looks long.
  Status Run(std::vector<std::string> args, bool watched = false) {
    out_.str("");
    auto clock = [t = std::chrono::steady_clock::time_point{}]() mutable { return t += 400ms; };
    ProgressReporter reporter(screen_[1], ProgressReporter::Style::kRedraw, clock);
    Invocation inv;
    inv.args = std::move(args);
    inv.ctx = ctx_;
    inv.out = &out_;
    inv.progress = watched ? &reporter : nullptr;
    return runFor(Commands(), inv);
  }
  std::string Screen() {
    std::string text;
    char buf[4096];
    ssize_t got;
    while ((got = read(screen_[0], buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(got));
    return text;
  }

  testkit::TempDir dir_;
  std::string warnings_;
  CallContext ctx_ = testkit::TestContext(&warnings_);
  int screen_[2] = {-1, -1};
  std::ostringstream out_;
};

TEST_F(CommandProgress, ReindexShowsItsProgressAndClearsIt) {
  ASSERT_TRUE(Run({"reindex"}, true));
  EXPECT_EQ(out_.str(), "rebuilt the FTS index\n");
  const std::string screen = Screen();
  // The clock moves 400 ms a reading: the first item falls in the quiet
  // first second after the reporter was made, the second is the first shown.
  EXPECT_TRUE(screen.starts_with("\r[kestrin] indexing memories: 2/5 (40%)")) << screen;
  EXPECT_TRUE(screen.ends_with("\r\x1b[K")) << screen;
}

TEST_F(CommandProgress, JsonAnswersStayPureAndUnwatchedRunsShowNothing) {
  ASSERT_TRUE(Run({"export", "--json"}, true));
  const std::string watched = out_.str();
  EXPECT_NE(Screen().find("[kestrin] dumping memories: "), std::string::npos);
  nlohmann::json doc = nlohmann::json::parse(watched);
  EXPECT_EQ(doc["dump"]["memories"].size(), 5u);
  EXPECT_EQ(watched.find('\r'), std::string::npos);

  ASSERT_TRUE(Run({"review", "--json"}, false));
  EXPECT_EQ(Screen(), "");
  nlohmann::json review = nlohmann::json::parse(out_.str(), nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(review.is_discarded()) << out_.str();
}

TEST_F(CommandProgress, ImportBackupPruneAndDoctorReport) {
  ASSERT_TRUE(Run({"export", "--out", dir_ / "kestrin/dump.json"}));
  struct Case {
    std::vector<std::string> args;
    std::string stage;
  } cases[] = {
      {{"import", dir_ / "kestrin/dump.json"}, "importing memories"},
      {{"backup"}, "reading tables"},
      {{"doctor"}, "checking"},
      {{"review"}, "reviewing"},
  };
  for (const Case& c : cases) {
    Status s = Run(c.args, true);
    ASSERT_TRUE(s) << c.args[0] << ": " << s.error().message();
    const std::string screen = Screen();
    EXPECT_NE(screen.find("[kestrin] " + c.stage + ": "), std::string::npos) << c.args[0] << screen;
    // An import counts the document's memories before it reads them.
    if (c.args[0] == "import") {
      EXPECT_NE(screen.find("/5 ("), std::string::npos) << screen;
    }
    EXPECT_TRUE(screen.ends_with("\r\x1b[K")) << c.args[0];
    EXPECT_EQ(out_.str().find("[kestrin] " + c.stage), std::string::npos) << c.args[0];
  }
}

}  // namespace
}  // namespace dovrel
