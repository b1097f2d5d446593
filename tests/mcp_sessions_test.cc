// The HTTP transport's sessions close on their own: after lying idle, and
// the longest idle first when too many are open. The handler runs in
// process on a clock the test moves, so nothing sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/commands.h"
#include "mcp/http_handler.h"
#include "mcp_support.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::FakeEntry;

using std::chrono::minutes;
using std::chrono::seconds;
using testkit::kInitialize;
using testkit::kPing;
using testkit::RunDovrel;
using testkit::RunResult;
using testkit::TempDir;


class McpSessionsTest : public ::testing::Test {
 protected:
  McpSessionsTest() {
    server_.deps =
        McpDeps{Commands(),
                FakeEntry([](std::span<const std::string>, std::ostream& out, std::string_view) {
                  out << "ran";
                  return Ok();
                }),
                ProcessContext()};
    server_.defaultProject = "proj";
    server_.known = {"proj"};
  }

  // Opens a session and returns its id.
  std::string Initialize() {
    HttpResponse reply = handler_.Serve(HttpRequest{"POST", {}, kInitialize});
    EXPECT_EQ(reply.status, 200);
    for (const auto& [name, value] : reply.headers) {
      if (name == "Mcp-Session-Id") return value;
    }
    ADD_FAILURE() << "initialize answered without a session";
    return "";
  }
  // The status of a ping in session `id`.
  int Ping(const std::string& id) {
    return handler_.Serve(HttpRequest{"POST", {{"mcp-session-id", id}}, kPing}).status;
  }

  std::chrono::steady_clock::time_point now_{};
  mcpServer server_;
  httpHandler handler_{server_, httpOpts{}, /*loopback=*/true, [this] { return now_; }};
};

TEST_F(McpSessionsTest, AtMostAThousandOpenAndTheLongestIdleCloseFirst) {
  // One client keeps working all along; 1,200 others open a session each,
  // a second apart, and go quiet.
  const std::string busy = Initialize();
  std::vector<std::string> quiet;
  for (int i = 0; i < 1200; ++i) {
    now_ += seconds(1);
    quiet.push_back(Initialize());
    if (i % 100 == 0) {
      ASSERT_EQ(Ping(busy), 200) << i;
    }
  }
  // The busy client was opened first but used last-but-a-few: it stays, and
  // the table holds it and the 999 most recent quiet ones.
  EXPECT_EQ(Ping(busy), 200);
  int open = 0;
  for (size_t i = 0; i < quiet.size(); ++i) {
    const int status = Ping(quiet[i]);
    const bool closed = i < 201;  // the longest idle, pushed out by newer ones
    EXPECT_EQ(status, closed ? 404 : 200) << i;
    if (status == 200) ++open;
  }
  EXPECT_EQ(open + 1, 1000);
  // A client whose session was pushed out starts anew.
  const std::string again = Initialize();
  EXPECT_EQ(Ping(again), 200);
}

TEST_F(McpSessionsTest, ASessionIdleForThirtyMinutesIsClosed) {
  const std::string used = Initialize();
  const std::string idle = Initialize();
  now_ += minutes(29);
  EXPECT_EQ(Ping(used), 200);
  now_ += minutes(1);
  // idle has now lain idle for exactly thirty minutes; used for one.
  EXPECT_EQ(Ping(idle), 404);
  EXPECT_EQ(Ping(used), 200);
  now_ += minutes(30) - seconds(1);
  EXPECT_EQ(Ping(used), 200);
  now_ += minutes(30);
  EXPECT_EQ(Ping(used), 404);
  // With every session closed the check stays on: an ended id is unknown,
  // and a request naming none is still refused.
  EXPECT_EQ(handler_.Serve(HttpRequest{"POST", {}, kPing}).status, 400);
}

TEST_F(McpSessionsTest, IdleLimitComesFromTheOptions) {
  httpOpts opts;
  opts.sessions.idle = seconds(5);
  httpHandler handler(server_, opts, /*loopback=*/true, [this] { return now_; });
  HttpResponse init = handler.Serve(HttpRequest{"POST", {}, kInitialize});
  ASSERT_EQ(init.headers.size(), 1u);
  const std::string id = init.headers[0].second;
  auto ping = [&] {
    return handler.Serve(HttpRequest{"POST", {{"mcp-session-id", id}}, kPing}).status;
  };
  now_ += seconds(4);
  EXPECT_EQ(ping(), 200);
  now_ += seconds(5);
  EXPECT_EQ(ping(), 404);
}

TEST(McpSessionIdleFlag, APositiveNumberOfSecondsIsRequired) {
  TempDir dir;
  for (const char* value : {"0", "-5"}) {
    RunResult r = RunDovrel({"mcp", "--http", "127.0.0.1:0", "--session-idle", value},
                            {{"KESTRIN_HOME", dir / "proj/kestrin"}});
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_NE(r.err.find("--session-idle must be a positive number of seconds"), std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace dovrel
