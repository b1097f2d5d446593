// Many MCP clients at once over HTTP against the built program: every call
// answers, no write is lost, and no call meets a locked database.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mcp_support.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::ChildProcess;
using testkit::HttpCall;
using testkit::HttpReply;
using testkit::PortOfStartLine;
using testkit::Sqlite;
using testkit::TempDir;

constexpr int kClients = 8;
constexpr int kRoundsPerClient = 12;

std::string ToolCall(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}";
}

// One client: its own session, then rounds of remember and recall. Returns
// a description of every answer that was not a successful tool result.
std::vector<std::string> RunClient(int port, int client) {
  std::vector<std::string> problems;
  HttpReply init =
      HttpCall(port, "POST", "/mcp", {}, R"({"jsonrpc":"2.0","id":0,"method":"initialize"})");
  const std::string session = init.headers["mcp-session-id"];
  if (init.status != 200 || session.empty()) return {"initialize: " + init.body};
  const testkit::HeaderList headers = {{"Mcp-Session-Id", session},
                                       {"MCP-Protocol-Version", "2025-06-18"}};
  for (int round = 0; round < kRoundsPerClient; ++round) {
    // Titles differ enough that none is refused as a near-duplicate.
    const std::string title = "concurrency client " + std::to_string(client) + " round " +
                              std::to_string(round) + " marker " +
                              std::to_string(client * 1000 + round);
    const std::string calls[] = {
        ToolCall(2 * round + 1, "kestrin_remember",
                 R"({"args":")" + title + R"(","allow-duplicate":true,"json":true})"),
        ToolCall(
            2 * round + 2, "kestrin_recall",
            R"({"args":"concurrency client )" + std::to_string(client) + R"(","json":true,"n":3})"),
    };
    for (const std::string& call : calls) {
      HttpReply reply = HttpCall(port, "POST", "/mcp", headers, call);
      if (reply.status != 200 || reply.body.find(R"("isError":false)") == std::string::npos ||
          reply.body.find("database is locked") != std::string::npos) {
        problems.push_back(std::to_string(reply.status) + " " + reply.body);
      }
    }
  }
  return problems;
}

TEST(McpConcurrency, EightClientsRememberAndRecallAtOnce) {
  TempDir dir;
  const std::string home = dir / "proj/kestrin";
  ChildProcess server({DOVREL_BINARY, "mcp", "--http", "127.0.0.1:0"}, {{"KESTRIN_HOME", home}});
  const int port = PortOfStartLine(server.AwaitStderrLine("MCP on http://"));
  ASSERT_NE(port, 0) << server.stderr_text();

  std::vector<std::vector<std::string>> problems(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] { problems[c] = RunClient(port, c); });
  }
  for (std::thread& t : clients) t.join();

  for (int c = 0; c < kClients; ++c) {
    EXPECT_TRUE(problems[c].empty()) << "client " << c << ": " << problems[c].front();
  }
  EXPECT_EQ(Sqlite(home + "/kestrin.db",
                   "SELECT COUNT(*) FROM memories WHERE title LIKE 'concurrency client %';"),
            std::to_string(kClients * kRoundsPerClient) + "\n");
}

}  // namespace
}  // namespace dovrel
