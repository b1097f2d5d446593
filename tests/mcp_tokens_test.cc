// Tokens bound to projects: the check of a tool call against its token's
// grant, the HTTP transport with a token file, and the refusals of
// `mcp --http --tokens` at start. (The official client drives the whole of
// it in mcp_interop_test.cc.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "mcp/http_server.h"
#include "mcp/server.h"
#include "mcp_support.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::FakeEntry;
using testkit::HttpCall;
using testkit::HttpReply;
using testkit::kPing;
using testkit::RawConnection;
using testkit::RunDovrel;
using testkit::RunResult;
using testkit::TempDir;

const std::string kAlphaToken = "alpha-" + std::string(40, 'a');
const std::string kReader = "reader-" + std::string(40, 'r');
const std::string kEvery = "every-" + std::string(40, 'e');

TokenTable Table() {
  Result<TokenTable> table = TokenTable::Parse(kAlphaToken + " alpha\n" + kReader +
                                               " alpha read-only\n" + kEvery + " *\n");
  EXPECT_TRUE(table) << table.error().message();
  return table ? std::move(*table) : TokenTable();
}

// A server whose tool calls only record the project they ran for.
class GrantTest : public ::testing::Test {
 protected:
  GrantTest() {
    server_.deps = McpDeps{Commands(),
                           FakeEntry([this](std::span<const std::string> args, std::ostream& out,
                                            std::string_view project) {
                             std::lock_guard lock(mu_);
                             ran_.push_back(args[0] + "@" + std::string(project));
                             out << "ran";
                             return Ok();
                           }),
                           testkit::TestContext(&warnings_)};
    server_.defaultProject = "proj";
    server_.known = {"alpha", "beta", "proj"};
  }

  rpcResponse Call(const std::string& tool, const std::string& arguments, std::string_view label,
                   const TokenGrant& grant) {
    rpcRequest request{"2.0", "7", "tools/call",
                       R"({"name":")" + tool + R"(","arguments":)" + arguments + "}", std::nullopt};
    std::optional<rpcResponse> response =
        handle(server_, request, label, PathRule::kCommandLine, &grant);
    EXPECT_TRUE(response);
    return response.value_or(rpcResponse{});
  }

  std::string warnings_;
  mcpServer server_;
  std::mutex mu_;
  std::vector<std::string> ran_;
  TokenTable table_ = Table();
};

TEST_F(GrantTest, ACallBeyondItsGrantIsAProtocolErrorAndRunsNothing) {
  const TokenGrant& alpha = *table_.Find(kAlphaToken);
  const TokenGrant& reader = *table_.Find(kReader);
  const TokenGrant& every = *table_.Find(kEvery);
  struct Case {
    std::string name;
    const TokenGrant& grant;
    std::string tool;
    std::string arguments;
    std::string label;
    std::string refusal;  // "" when the call runs
    std::string ran;      // command@project when it runs
  };
  const std::string to_beta = "this token does not reach the project \"beta\"";
  const Case cases[] = {
      {"_project across", alpha, "kestrin_recall", R"({"_project":"beta"})", "", to_beta, ""},
      {"header across", alpha, "kestrin_recall", "{}", "beta", to_beta, ""},
      {"blank-padded _project across", alpha, "kestrin_get", R"({"_project":" beta "})", "alpha",
       to_beta, ""},
      {"server default across", alpha, "kestrin_stats", "{}", "",
       "this token does not reach the project \"proj\"", ""},
      {"help is a tool like any", alpha, "kestrin_help", R"({"_project":"beta"})", "", to_beta, ""},
      {"within by _project", alpha, "kestrin_remember", R"({"_project":"alpha","args":"t"})", "",
       "", "remember@alpha"},
      {"_project within over a header across", alpha, "kestrin_forget",
       R"({"_project":"alpha","args":"1"})", "beta", "", "forget@alpha"},
      {"within by header", alpha, "kestrin_recall", "{}", "alpha", "", "recall@alpha"},
      {"every project", every, "kestrin_forget", R"({"args":"1"})", "", "", "forget@proj"},
      {"read-only reads", reader, "kestrin_recall", R"({"_project":"alpha"})", "", "",
       "recall@alpha"},
      {"read-only and a writer", reader, "kestrin_remember", R"({"_project":"alpha"})", "",
       "this token is read-only, and kestrin_remember can write", ""},
      {"read-only and doctor, which repairs", reader, "kestrin_doctor", R"({"_project":"alpha"})",
       "", "this token is read-only, and kestrin_doctor can write", ""},
      {"read-only across", reader, "kestrin_recall", R"({"_project":"beta"})", "", to_beta, ""},
      // Labels a call writes under besides its own project.
      {"relabel claiming beta's rows", alpha, "kestrin_relabel",
       R"({"_project":"alpha","args":"beta","apply":true})", "", to_beta, ""},
      {"relabel with the label behind a flag in args", alpha, "kestrin_relabel",
       R"({"_project":"alpha","args":"--apply beta"})", "", to_beta, ""},
      {"relabel within", alpha, "kestrin_relabel", R"({"_project":"alpha","args":"alpha"})", "", "",
       "relabel@alpha"},
      {"absorb filing under beta", alpha, "kestrin_absorb",
       R"({"_project":"alpha","args":"k.db","project":"beta"})", "", to_beta, ""},
      {"relabel by a token of every project", every, "kestrin_relabel",
       R"({"_project":"alpha","args":"beta"})", "", "", "relabel@alpha"},
  };
  for (const Case& c : cases) {
    ran_.clear();
    rpcResponse response = Call(c.tool, c.arguments, c.label, c.grant);
    if (c.refusal.empty()) {
      EXPECT_FALSE(response.error) << c.name << ": " << response.error->message;
      EXPECT_EQ(ran_, std::vector<std::string>{c.ran}) << c.name;
      continue;
    }
    ASSERT_TRUE(response.error) << c.name;
    EXPECT_EQ(response.error->code, kAccessDenied) << c.name;
    EXPECT_EQ(response.error->message, c.refusal) << c.name;
    EXPECT_EQ(response.id, "7") << c.name;
    EXPECT_TRUE(ran_.empty()) << c.name;
  }
}

TEST_F(GrantTest, ABoundTokenLearnsOnlyTheProjectsItReaches) {
  server_.multi = true;
  rpcResponse response = Call("kestrin_recall", "{}", "", *table_.Find(kAlphaToken));
  ASSERT_FALSE(response.error);
  const std::string text = MarshalPy(*response.result).value_or("");
  EXPECT_NE(text.find("already here: alpha\\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("beta"), std::string::npos) << text;
  // An unknown tool stays a tool error, as without tokens.
  rpcResponse unknown =
      Call("kestrin_nothing", R"({"_project":"beta"})", "", *table_.Find(kAlphaToken));
  ASSERT_FALSE(unknown.error);
  EXPECT_NE(MarshalPy(*unknown.result).value_or("").find("unknown tool: kestrin_nothing"),
            std::string::npos);
  EXPECT_TRUE(ran_.empty());
}

void WritePrivate(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

TEST(McpTokensHttp, EveryRequestPresentsATokenOfTheFileBeforeItsBodyIsRead) {
  TempDir dir;
  WritePrivate(dir / "tokens", kAlphaToken + " alpha\n" + kReader + " alpha read-only\n");
  mcpServer server;
  Result<std::unique_ptr<HttpListener>> bound =
      HttpListener::Bind(server, {"127.0.0.1:0", "", "", {}, dir / "tokens"});
  ASSERT_TRUE(bound) << bound.error().message();
  std::unique_ptr<HttpListener> listener = std::move(*bound);
  std::thread serving([&] { (void)listener->Serve(); });
  const int port = listener->port();
  struct Case {
    std::string authorization;
    int status;
  };
  const Case cases[] = {
      {"Bearer " + kAlphaToken, 200},
      {kReader, 200},
      {"", 401},
      {"Bearer " + kAlphaToken.substr(1), 401},
      {"Bearer " + kAlphaToken + "a", 401},
      {"Bearer alpha", 401},
      {"Bearer *", 401},
  };
  for (const Case& c : cases) {
    testkit::HeaderList headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    EXPECT_EQ(HttpCall(port, "POST", "/mcp", headers, kPing).status, c.status) << c.authorization;
  }
  // Refused on its headers: the body is never sent, and the answer does not
  // wait for it.
  RawConnection conn(port, 30);
  conn.Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " +
            kAlphaToken.substr(1) + "\r\nContent-Length: 100000\r\n\r\n");
  EXPECT_EQ(conn.ReadReply().status, 401);
  listener->Stop();
  serving.join();
}

TEST(McpTokensHttp, RefusalsAtStart) {
  TempDir dir;
  WritePrivate(dir / "good", kAlphaToken + " alpha\n");
  WritePrivate(dir / "empty", "# nobody yet\n");
  WritePrivate(dir / "bad", "# team\n" + kAlphaToken + " alpha\nshort beta\n");
  mcpServer server;
  struct Case {
    std::string token;
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"s3cret", dir / "good",
       "--token and --tokens cannot be used together (the token may also come from "
       "KESTRIN_MCP_TOKEN): one token for every project, or a file of tokens each bound to its "
       "projects"},
      {"", dir / "empty",
       "token file " + dir / "empty" + " holds no tokens: nobody could call this server"},
      {"", dir / "bad",
       "token file " + dir / "bad" +
           ", line 3: the token is 5 characters long; a token needs at least 32"},
      {"", dir / "none", "open " + dir / "none" + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<HttpListener>> listener =
        HttpListener::Bind(server, {"127.0.0.1:0", c.token, "", {}, c.file});
    ASSERT_FALSE(listener) << c.file;
    EXPECT_EQ(listener.error().message(), c.error);
  }
}

// Through the built program: each refused before anything listens.
TEST(McpTokensProgram, RefusedAtStartNamingTheLineAndNeverTheToken) {
  TempDir dir;
  WritePrivate(dir / "tokens", kAlphaToken + " alpha\n" + kReader + " alpha, beta\n");
  const std::string home = dir / "p/kestrin";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string error;
  };
  const Case cases[] = {
      {{"mcp", "--http", "127.0.0.1:0", "--tokens", dir / "tokens"},
       {},
       "token file " + dir / "tokens" +
           ", line 2: the field after the projects can only be read-only (projects are listed "
           "with commas and no blanks: alpha,beta)\n"},
      {{"mcp", "--http", "127.0.0.1:0", "--tokens", dir / "tokens"},
       {{"KESTRIN_MCP_TOKEN", "s3cret"}},
       "--token and --tokens cannot be used together (the token may also come from "
       "KESTRIN_MCP_TOKEN): one token for every project, or a file of tokens each bound to its "
       "projects\n"},
      {{"mcp", "--tokens", dir / "tokens"},
       {},
       "--tokens guards the HTTP transport: use it with --http\n"},
  };
  for (const Case& c : cases) {
    auto env = c.env;
    env["KESTRIN_HOME"] = home;
    RunResult r = RunDovrel(c.args, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
    EXPECT_EQ(r.err.find(kAlphaToken), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kReader), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace dovrel
