// The stdio transport, in process and through the built program.
#include <gtest/gtest.h>

#include <sstream>

#include "app/commands.h"
#include "mcp/stdio.h"
#include "mcp_support.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::FakeEntry;

using testkit::RunDovrel;
using testkit::RunResult;
using testkit::TempDir;

// Has no line feed, so that each test can choose how the line ends. kPongLine has one, as the
// transport writes it after a response.
constexpr std::string_view kPingLine = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPongLine = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                   "\n";

// A closing line feed makes no extra empty line, and an empty text gives no lines. The line feeds
// are dropped, so a comparison with kPongLine has to add one back.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class McpStdioTest : public ::testing::Test {
 protected:
  McpStdioTest() {
    server_.deps = McpDeps{Commands(),
                           FakeEntry([this](std::span<const std::string>, std::ostream& out,
                                            std::string_view project) {
                             projects_.emplace_back(project);
                             out << "done";
                             return Ok();
                           }),
                           ProcessContext()};
    server_.defaultProject = "proj";
    server_.known = {"proj"};
  }

  // Serves `input`; returns what was written and sets `status_`.
  std::string Serve(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    // Returns at the end of the input, or earlier when the transport stops with an error. A second
    // call overwrites status_ but goes on adding to projects_.
    status_ = serveStdio(server_, in, out);
    return out.str();
  }

  mcpServer server_;
  std::vector<std::string> projects_;
  Status status_ = Ok();
};

TEST_F(McpStdioTest, Framing) {
  struct Case {
    std::string input;
    std::string output;
  };
  const std::string ping(kPingLine);
  const std::string pong(kPongLine);
  // Lines of nothing but blanks, tabs or a carriage return are passed over without an answer.
  // Input may end its lines in \r\n, yet a response ends in a plain line feed: two such pings give
  // two pongs with \n. A notification uses up its line and writes nothing, so the ping behind it
  // is the first to be answered.
  const Case cases[] = {
      {"", ""},
      {"\n   \n\t\n\r\n", ""},
      {ping + "\n", pong},
      {ping, pong},  // the last line needs no line feed
      {ping + "\r\n" + ping + "\r\n", pong + pong},
      {"  " + ping + "  \n", pong},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n" +
           ping + "\n",
       pong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Serve(c.input), c.output) << c.input;
    EXPECT_TRUE(status_) << c.input;
  }
}

TEST_F(McpStdioTest, ALineThatIsNotARequestGetsAnErrorAndTheLoopGoesOn) {
  // Both bad lines get the same code and a null id, although [1] is valid JSON and fails only
  // because it is no object.
  std::vector<std::string> lines = Lines(Serve("plain words\n[1]\n" + std::string(kPingLine) + "\n"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with(
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: parse error at line 1)"))
      << lines[0];
  EXPECT_EQ(lines[1],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: a request must be )"
            R"(a JSON object, not array"}})");
  EXPECT_EQ(lines[2] + "\n", kPongLine);
  EXPECT_TRUE(status_);
}

TEST_F(McpStdioTest, ALineOverSixteenMebibytesStopsTheTransport) {
  // The long line is all blanks and would be passed over if it were shorter: the limit goes by
  // length, not by content, and one byte too many is enough.
  std::string input = std::string(kPingLine) + "\n" + std::string(kMaxLineBytes + 1, ' ') + "\n" +
                      std::string(kPingLine) + "\n";
  EXPECT_EQ(Serve(input), kPongLine);  // answered up to the long line, not after it
  ASSERT_FALSE(status_);
  EXPECT_NE(status_.error().message().find("longer than"), std::string::npos);
}

TEST_F(McpStdioTest, ALineOfExactlySixteenMebibytesIsRead) {
  // The blanks fill the line up to exactly kMaxLineBytes; the line feed added below does not count
  // towards the limit.
  std::string padded = std::string(kPingLine) + std::string(kMaxLineBytes - kPingLine.size(), ' ');
  EXPECT_EQ(Serve(padded + "\n"), kPongLine);
  EXPECT_TRUE(status_);
}

TEST_F(McpStdioTest, AFailedWriteStopsTheTransport) {
  std::istringstream in(std::string(kPingLine) + "\n" + std::string(kPingLine) + "\n");
  // A stream without a buffer starts in the bad state, so writing the first response already
  // fails.
  std::ostream broken(nullptr);
  Status status = serveStdio(server_, in, broken);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("write:")) << status.error().message();
}

TEST_F(McpStdioTest, TheTransportLabelIsKestrinProject) {
  const std::string call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrin_stats"}})"
      "\n";
  // The label comes from the variables in the server's context, so the test sets it there and not
  // in the process environment. Once it is erased, the second call falls back to defaultProject.
  server_.deps.ctx.vars["KESTRIN_PROJECT"] = "beta";
  Serve(call);
  server_.deps.ctx.vars.erase("KESTRIN_PROJECT");
  Serve(call);
  EXPECT_EQ(projects_, (std::vector<std::string>{"beta", "proj"}));
}

// Through the built program.
class McpStdioProgramTest : public ::testing::Test {
 protected:
  // Runs the program once with all the lines as its standard input. The input then ends, which
  // counts as a normal stop with status 0.
  RunResult Mcp(const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    return RunDovrel({"mcp"}, {{"KESTRIN_HOME", dir_ / "proj/kestrin"}}, input);
  }
  // New for each test, so the store starts empty and the first memory gets id 1, which the tests
  // below rely on.
  TempDir dir_;
};

TEST_F(McpStdioProgramTest, AToolCallNeverReadsTheProtocolStream) {
  // A body of "-" stands for standard input, which here still holds the ping with id 3. Had the
  // command read it, that ping would go unanswered. Four messages give three lines, because the
  // notification gets none.
  RunResult r = Mcp({
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrin_remember",)"
      R"("arguments":{"args":"the build cache lives on the NAS","body":"-"}}})",
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})",
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find(R"("protocolVersion":"2025-06-18")"), std::string::npos);
  EXPECT_TRUE(lines[1].starts_with(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text",)"
                                   R"("text":"--body - reads standard input)"))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with(R"("isError":true}})")) << lines[1];
  // The ping after it was still there to be read and answered.
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST_F(McpStdioProgramTest, RememberThenGetThroughTools) {
  RunResult r = Mcp({
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrin_remember",)"
      R"("arguments":{"args":"staging runs on port 8443","scope":"infra","json":true}}})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrin_get",)"
      R"("arguments":{"args":"1"}}})",
      "not json at all",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kestrin_get",)"
      R"("arguments":{"args":"#999"}}})",
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_NE(lines[0].find(R"("isError":false)"), std::string::npos) << lines[0];
  // The command's own JSON travels as text inside the response's JSON, so its quotes arrive
  // escaped.
  EXPECT_NE(lines[0].find(R"(\"id\": 1)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("staging runs on port 8443"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("isError":false)"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)")) << lines[2];
  // A memory that does not exist is a failure of the tool and comes as a result, unlike the
  // undecodable line before it, which gets a JSON-RPC error.
  EXPECT_NE(lines[3].find(R"("isError":true)"), std::string::npos) << lines[3];
}

TEST_F(McpStdioProgramTest, AProjectLabelThatIsNotOneShortLineIsRefused) {
  RunResult r = Mcp({
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrin_remember",)"
      R"("arguments":{"args":"a title","_project":"one\u001btwo"}}})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrin_remember",)"
      R"("arguments":{"args":"a title","_project":")" +
          std::string(201, 'p') + R"("}}})",
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_NE(lines[0].find(R"("text":"the project label of the call holds a control character: )"
                          R"(\"one\\x1btwo\""}],"isError":true)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("text":"the project label of the call is 201 characters long; a )"
                          R"(project label may have at most 200"}],"isError":true)"),
            std::string::npos)
      << lines[1];
}

// What a command warns about reaches the caller in the result, not the
// server's standard error, and a title given as an array stays one word.
TEST_F(McpStdioProgramTest, WarningsTravelInTheResult) {
  // The calls build on each other: the first files memory 1 and warns about 999, the second
  // forgets it, and the third files the same title again, which brings the note about the
  // forgotten one.
  RunResult r = Mcp({
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrin_remember",)"
      R"("arguments":{"args":["staging runs on port 8443"],"supersedes":999}}})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrin_forget",)"
      R"("arguments":{"args":"1"}}})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kestrin_remember",)"
      R"("arguments":{"args":"staging runs on port 8443"}}})",
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // The match runs from the escaped line feed to the closing quote, so the warning has a line of
  // its own and is the last thing in the text.
  EXPECT_NE(lines[0].find(R"(\n[kestrin] --supersedes 999: no such memory, ignored")"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(R"("isError":false)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find(R"(\n[kestrin] note: this was forgotten on )"), std::string::npos)
      << lines[2];
  EXPECT_EQ(r.err.find("no such memory"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("forgotten on"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace dovrel
