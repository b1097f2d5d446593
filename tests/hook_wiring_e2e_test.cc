// The hooks `init` wires, run the way the agent runs them: the command text
// from .claude/settings.json through `sh -c`, with CLAUDE_PROJECT_DIR set
// and `dovrel` found on the PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support.h"

namespace dovrel::testkit {
namespace {

class HookWiringE2E : public ::testing::Test {
 protected:
  std::string project() const { return dir_ / "my app"; }

  // The command the agent runs for `event`, as init wrote it.
  std::string WiredCommand(const std::string& event) {
    auto settings = nlohmann::json::parse(Slurp(project() + "/.claude/settings.json"));
    return settings["hooks"][event][0]["hooks"][0]["command"].get<std::string>();
  }

  TempDir dir_;
};

TEST_F(HookWiringE2E, PromptHookFindsWhatWasRemembered) {
  std::filesystem::create_directories(project());
  RunResult init = RunDovrel({"init", project()});
  ASSERT_EQ(init.status, 0) << init.err;
  const std::string home = project() + "/kestrin";
  for (const char* title : {"Invoice numbering", "Cart totals", "Shipping zones"}) {
    ASSERT_EQ(RunDovrel({"remember", "--body", "routine", title}, {{"KESTRIN_HOME", home}}).status,
              0);
  }
  ASSERT_EQ(RunDovrel({"remember", "--type", "decision", "--body", "postgres 16, not mysql",
                       "Database engine"},
                      {{"KESTRIN_HOME", home}})
                .status,
            0);

  const std::string command = WiredCommand("UserPromptSubmit");
  EXPECT_EQ(command, "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel hook-recall");
  RunResult r = RunAsAgent(command, project(),
                           R"({"prompt":"which postgres version are we on?","session_id":"x"})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("[kestrin] ")) << r.out;
  EXPECT_NE(r.out.find("\n[my app kestrin] possibly relevant memories (kestrin get <id> for the "
                       "full text):\n  #4 [global/decision] Database engine — postgres 16, not "
                       "mysql\n"),
            std::string::npos)
      << r.out;
}

TEST_F(HookWiringE2E, SessionStartPrintsTheBriefAndMovesItsWindow) {
  std::filesystem::create_directories(project());
  RunResult init = RunDovrel({"init", project()});
  ASSERT_EQ(init.status, 0) << init.err;
  const std::string home = project() + "/kestrin";
  for (const char* title : {"Invoice numbering", "Cart totals"}) {
    ASSERT_EQ(RunDovrel({"remember", "--body", "routine", title}, {{"KESTRIN_HOME", home}}).status,
              0);
  }
  // The last session began three days ago.
  const int64_t three_days_ago = WallSeconds() - 3 * 86400;
  Sqlite(home + "/kestrin.db", "INSERT OR REPLACE INTO meta(k,v) VALUES('last_brief_at','" +
                                   std::to_string(three_days_ago) + "');");
  const std::string command = WiredCommand("SessionStart");
  EXPECT_EQ(command, "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel brief");

  RunResult first = RunAsAgent(command, project(), R"({"session_id":"x","source":"startup"})");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with(std::string(72, '=') + "\nMY APP KESTRIN — SESSION BRIEF\n"))
      << first.out;
  EXPECT_NE(first.out.find("  #2 [global/note] Cart totals\n"), std::string::npos) << first.out;
  const std::string first_window = first.out.substr(first.out.find("## NEW SINCE "), 29);

  RunResult second = RunAsAgent(command, project(), R"({"session_id":"y","source":"startup"})");
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string second_window = second.out.substr(second.out.find("## NEW SINCE "), 29);
  EXPECT_NE(first_window, second_window) << "the window starts at the last brief, then moves";
  EXPECT_NE(second.out.find("last session just now"), std::string::npos) << second.out;
}

}  // namespace
}  // namespace dovrel::testkit
