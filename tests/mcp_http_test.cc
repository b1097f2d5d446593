// The Streamable HTTP transport: its guards, methods and sessions against a
// real listener on 127.0.0.1 with an ephemeral port, the address rules, and
// the `mcp --http` command of the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "mcp/http_server.h"
#include "mcp_support.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::FakeEntry;

using testkit::ChildProcess;
using testkit::HeaderList;
using testkit::kInitialize;
using testkit::kPing;
using testkit::HttpCall;
using testkit::HttpReply;
using testkit::PortOfStartLine;
using testkit::RawConnection;
using testkit::RunDovrel;
using testkit::RunResult;
using testkit::RunToEnd;
using testkit::Slurp;
using testkit::TempDir;

// The whole body of a ping's answer, compared byte for byte, so the closing line feed counts. It
// carries the request's id back, so it fits only a ping sent with id 1.
const std::string kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                          "\n";

// Each test may still change server_ before it calls Start, which binds the listener and serves it
// on a second thread. Send, Post and Initialize read the port from listener_, so they work only
// after Start.
class McpHttpTest : public ::testing::Test {
 protected:
  McpHttpTest() {
    // The real command table decides which tools exist, but the entry that would run them is a
    // fake: it notes the project it was given and prints "ran". A tool result with that text
    // therefore proves that the call got past the transport's own checks.
    server_.deps = McpDeps{Commands(),
                           FakeEntry([this](std::span<const std::string>, std::ostream& out,
                                            std::string_view project) {
                             // The fake is called while a request is served, away from the test's
                             // thread, hence the lock. The project arrives as a view and is copied
                             // into a string, so the record stays valid after the call.
                             std::lock_guard lock(mu_);
                             projects_.emplace_back(project);
                             out << "ran";
                             return Ok();
                           }),
                           ProcessContext()};
    server_.defaultProject = "proj";
    server_.known = {"proj"};
  }
  ~McpHttpTest() override {
    // Stop has to come before join, because the thread ends only when Serve returns. Both tests
    // for presence cover a fixture whose Start was not called or failed to bind.
    if (listener_) listener_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  // Takes the options by value because it overwrites the address: whatever a test puts there is
  // ignored. Port 0 lets the system pick a free port, so tests can run side by side. The function
  // returns void because ASSERT_TRUE needs that.
  void Start(httpOpts opts) {
    opts.addr = "127.0.0.1:0";
    Result<std::unique_ptr<HttpListener>> listener = HttpListener::Bind(server_, opts);
    ASSERT_TRUE(listener) << listener.error().message();
    listener_ = std::move(*listener);
    // Serve blocks until the destructor stops the listener, so it needs a thread of its own. The
    // lambda uses listener_ through this, which is why the thread must be joined before the
    // members go.
    serving_ = std::thread([this] { (void)listener_->Serve(); });
  }

  HttpReply Send(const std::string& method, const HeaderList& headers = {},
                 const std::string& body = "", const std::string& path = "/mcp") {
    return HttpCall(listener_->port(), method, path, headers, body);
  }
  HttpReply Post(const std::string& body, const HeaderList& headers = {}) {
    return Send("POST", headers, body);
  }
  // Opens a session and returns its id.
  std::string Initialize() {
    HttpReply reply = Post(kInitialize);
    // An EXPECT, since the ASSERT macros cannot be used in a function that returns a value. On a
    // failure the test goes on with whatever the header lookup gives.
    EXPECT_EQ(reply.status, 200);
    return reply.headers["mcp-session-id"];
  }

  // Declared before listener_, which is bound to it: members are destroyed in reverse order, so
  // the server outlasts its listener.
  mcpServer server_;
  // Guards projects_ while requests are being served.
  std::mutex mu_;
  // One entry for each tool call that reached the fake, in order of arrival. A call refused
  // earlier leaves no entry.
  std::vector<std::string> projects_;
  std::unique_ptr<HttpListener> listener_;
  std::thread serving_;
};

// One request and the exact status and body expected for it. The name appears only in failure
// messages.
struct Exchange {
  std::string name;
  std::string method;
  HeaderList headers;
  std::string body;
  int status;
  std::string answer;
};

// No session is opened here, so the session check stays off and each row meets only the other
// guards. Two rows fix their order: a foreign Origin without a token gets 403 and not 401, and a
// wrong token with an unknown version gets 401 and not 400.
TEST_F(McpHttpTest, GuardsAndMethods) {
  Start({"", "s3cret", "", {}});
  const HeaderList auth = {{"Authorization", "Bearer s3cret"}};
  // Adds the valid token in front of a row's own headers, so that a refusal can come only from the
  // guard the row is about and not from a missing token.
  auto with = [&](HeaderList more) {
    more.insert(more.begin(), auth.begin(), auth.end());
    return more;
  };
  // The scheme may be missing or in any case, but the token itself must match exactly: one
  // changed, added or absent byte gives 401. A message without an id gets 202 and no body. A batch
  // is answered like text that is not JSON, with code -32700 and a null id. DELETE gives 204 even
  // for a session that was never opened.
  const Exchange cases[] = {
      {"foreign Host", "POST", with({{"Host", "evil.example:80"}}), kPing, 403,
       "host not allowed\n"},
      {"rebound name", "POST", with({{"Host", "localhost.evil.example"}}), kPing, 403,
       "host not allowed\n"},
      {"localhost Host", "POST", with({{"Host", "localhost:1234"}}), kPing, 200, kPong},
      {"v6 loopback Host", "POST", with({{"Host", "[::1]:9"}}), kPing, 200, kPong},
      {"local dev Origin", "POST", with({{"Origin", "http://localhost:5173"}}), kPing, 200, kPong},
      {"look-alike Origin", "POST", with({{"Origin", "http://localhost.evil.com"}}), kPing, 403,
       "origin not allowed\n"},
      {"foreign Origin first",
       "POST",
       {{"Origin", "https://example.com"}},
       kPing,
       403,
       "origin not allowed\n"},
      {"no token", "POST", {}, kPing, 401, "unauthorized\n"},
      {"bare token", "POST", {{"Authorization", "s3cret"}}, kPing, 200, kPong},
      {"scheme in lower case", "POST", {{"Authorization", "bearer s3cret"}}, kPing, 200, kPong},
      {"scheme in upper case", "POST", {{"Authorization", "BEARER s3cret"}}, kPing, 200, kPong},
      {"other scheme", "POST", {{"Authorization", "Basic s3cret"}}, kPing, 401, "unauthorized\n"},
      {"changed byte", "POST", {{"Authorization", "Bearer s3creT"}}, kPing, 401, "unauthorized\n"},
      {"extra byte", "POST", {{"Authorization", "Bearer s3cret!"}}, kPing, 401, "unauthorized\n"},
      {"prefix only", "POST", {{"Authorization", "Bearer "}}, kPing, 401, "unauthorized\n"},
      {"token before version",
       "POST",
       {{"Authorization", "x"}, {"MCP-Protocol-Version", "2024-11-05"}},
       kPing,
       401,
       "unauthorized\n"},
      {"older version", "POST", with({{"MCP-Protocol-Version", "2025-03-26"}}), kPing, 200, kPong},
      {"current version", "POST", with({{"MCP-Protocol-Version", "2025-06-18"}}), kPing, 200,
       kPong},
      {"unknown version", "POST", with({{"MCP-Protocol-Version", "2024-11-05"}}), kPing, 400,
       "unsupported MCP-Protocol-Version\n"},
      {"GET", "GET", auth, "", 405, "no server-initiated stream\n"},
      {"PUT", "PUT", auth, "x", 405, "method not allowed\n"},
      {"OPTIONS", "OPTIONS", auth, "", 405, "method not allowed\n"},
      {"DELETE", "DELETE", with({{"Mcp-Session-Id", "0123"}}), "", 204, ""},
      {"notification", "POST", auth, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       202, ""},
      {"not JSON", "POST", auth, "hello", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"
       "\n"},
      {"batch", "POST", auth, "[" + kPing + "]", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"
       "\n"},
  };
  // The rows share one server, so each also shows that the refusals before it did no lasting harm.
  // EXPECT lets the later rows run after a failure.
  for (const Exchange& c : cases) {
    HttpReply reply = Send(c.method, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer) << c.name;
  }
}

// JSON-RPC answers and the transport's own refusals differ in type, which lets a client tell a
// protocol answer from plain text before it parses the body.
TEST_F(McpHttpTest, ContentTypes) {
  Start({});
  HttpReply rpc = Post(kPing);
  EXPECT_EQ(rpc.headers["content-type"], "application/json");
  HttpReply refusal = Send("GET");
  // Only the start is compared, because a charset parameter may follow the type.
  EXPECT_TRUE(refusal.headers["content-type"].starts_with("text/plain")) << refusal.status;
}

// The path must match as a whole: neither the root nor a path below /mcp is served. The pings are
// valid, so the 404 is due to the path alone.
TEST_F(McpHttpTest, OnlyTheMcpPathIsServed) {
  Start({});
  EXPECT_EQ(Send("POST", {}, kPing, "/").status, 404);
  EXPECT_EQ(Send("POST", {}, kPing, "/mcp/extra").status, 404);
  EXPECT_EQ(Send("GET", {}, "", "/health").status, 404);
}

TEST_F(McpHttpTest, BodiesOverSixteenMebibytesAreRefused) {
  Start({});
  // The padding alone has the size of the cap, and the JSON around it pushes the body over. The
  // text is well formed, so the refusal has to be 413 for its size and not 400 for a parse error.
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")" +
                     std::string(kMaxBodyBytes, 'x') + "\"}";
  EXPECT_EQ(Post(body).status, 413);
  EXPECT_EQ(Post(kPing).body, kPong);  // and the server goes on
}

// Frames one piece of a chunked body: the length in hexadecimal, the data, and a line break after
// each. Ten bytes begin with "a", a mebibyte with "100000". Empty data would yield "0" and two
// line breaks, which ends the body, so pass only non-empty pieces before the end.
std::string Chunk(std::string_view data) {
  std::ostringstream size;
  size << std::hex << data.size();
  return size.str() + "\r\n" + std::string(data) + "\r\n";
}

// Ends with the blank line that closes the headers, so chunks can follow directly. It names no
// Content-Length: the server can learn the size only by reading.
const std::string kChunkedPost =
    "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// Without an announced length the cap can be applied only by counting what arrives, a different
// case from the refusal of a body with a known size.
TEST_F(McpHttpTest, ChunkedBodiesAreReadUpToTheCap) {
  Start({});
  {
    RawConnection small(listener_->port());
    // The ping is cut after ten bytes, in the middle of its JSON, so the answer is right only if
    // the chunks are joined before parsing.
    small.Send(kChunkedPost + Chunk(kPing.substr(0, 10)) + Chunk(kPing.substr(10)) + "0\r\n\r\n");
    EXPECT_EQ(small.ReadReply().body, kPong);
  }
  RawConnection large(listener_->port());
  ASSERT_TRUE(large.connected());
  large.Send(kChunkedPost + Chunk(R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")"));
  // Seventeen of these make 17825792 bytes, more than the cap of 16777216 even without the opening
  // piece. The loop has no body because the sending happens in its condition, which also ends it
  // at the first failed write.
  const std::string mebibyte(1 << 20, 'x');
  // The server may stop reading once the cap is passed.
  for (int i = 0; i < 17 && large.Send(Chunk(mebibyte)); ++i) {
  }
  large.Send(Chunk("\"}") + "0\r\n\r\n");
  // The reply must be readable even if the server gave up on the body and the last writes failed.
  EXPECT_EQ(large.ReadReply().status, 413);
  EXPECT_EQ(Post(kPing).body, kPong);  // and the server goes on
}

// Three refusals, each with both ways to frame a body, make six connections. With Content-Length
// the server is promised 100000 bytes that never come; with chunks, not even the first size line
// arrives.
TEST_F(McpHttpTest, HeaderChecksAnswerBeforeAnyOfTheBody) {
  Start({"", "s3cret", "", {}});
  struct Case {
    std::string name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"no token", "", 401},
      {"foreign Origin", "Authorization: Bearer s3cret\r\nOrigin: https://evil.example\r\n", 403},
      {"unknown version", "Authorization: Bearer s3cret\r\nMCP-Protocol-Version: 2024-11-05\r\n",
       400},
  };
  for (const std::string framing :
       {"Transfer-Encoding: chunked\r\n", "Content-Length: 100000\r\n"}) {
    for (const Case& c : cases) {
      // The body is never sent: an answer that waited for it would come
      // only from the server's read time-out, as a read error.
      RawConnection conn(listener_->port(), 30);
      conn.Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + c.headers +
                framing + "\r\n");
      HttpReply reply = conn.ReadReply();
      EXPECT_EQ(reply.status, c.status) << c.name << " with " << framing;
      // The status alone is not enough: the unknown version expects 400, and another kind of 400
      // would look the same. The text rules out an answer caused by the read time-out.
      EXPECT_NE(reply.body, "read error\n") << c.name;
    }
  }
}

TEST_F(McpHttpTest, ALiveClientIsAnsweredWhileIdleConnectionsAreHeld) {
  Start({});
  // Owns the connections so that they stay open until the test ends; closing one early would free
  // whatever the server holds for it.
  std::vector<std::unique_ptr<RawConnection>> idle;
  // Odd numbers send a partial request, so 32 connections stay silent and 32 stop within their
  // headers. A server that gives each connection a waiting worker has to cope with both kinds.
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawConnection>(listener_->port()));
    ASSERT_TRUE(idle.back()->connected());
    // Half of them begin a request and stop within its headers.
    if (i % 2 == 1) idle.back()->Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // A fail-safe of a few seconds, well past the server's own time-outs: the
  // ping must be answered, not queued behind the idle connections until
  // they time out.
  RawConnection live(listener_->port(), 4);
  live.Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
            std::to_string(kPing.size()) + "\r\n\r\n" + kPing);
  EXPECT_EQ(live.ReadReply().body, kPong);
}

// The rows run in order and build on each other, as each DELETE changes what the next ones meet.
// Do not reorder them.
TEST_F(McpHttpTest, Sessions) {
  Start({});
  EXPECT_EQ(Post(kPing).status, 200) << "before any session the check is off";
  const std::string first = Initialize();
  // The id is 32 lower-case hexadecimal digits, the form that newSessionID gives.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
  const std::string second = Initialize();
  EXPECT_NE(first, second);

  // A missing header gives 400 and an unknown or ended session 404, with the same text, so a
  // client must go by the status. Ending a session twice gives 204 both times. The first ping of
  // the test needed no session, but the last row gets 400: once a session has been opened, the
  // check stays on even when none is left.
  const Exchange cases[] = {
      {"no session", "POST", {}, kPing, 400, "missing or unknown Mcp-Session-Id\n"},
      {"unknown session",
       "POST",
       {{"Mcp-Session-Id", std::string(32, 'a')}},
       kPing,
       404,
       "missing or unknown Mcp-Session-Id\n"},
      {"first session", "POST", {{"Mcp-Session-Id", first}}, kPing, 200, kPong},
      {"notification in session",
       "POST",
       {{"Mcp-Session-Id", first}},
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       202,
       ""},
      {"end the first", "DELETE", {{"Mcp-Session-Id", first}}, "", 204, ""},
      {"ended session",
       "POST",
       {{"Mcp-Session-Id", first}},
       kPing,
       404,
       "missing or unknown Mcp-Session-Id\n"},
      {"ending it again", "DELETE", {{"Mcp-Session-Id", first}}, "", 204, ""},
      {"second session", "POST", {{"Mcp-Session-Id", second}}, kPing, 200, kPong},
      {"end the last", "DELETE", {{"Mcp-Session-Id", second}}, "", 204, ""},
      {"no session once all have ended",
       "POST",
       {},
       kPing,
       400,
       "missing or unknown Mcp-Session-Id\n"},
  };
  for (const Exchange& c : cases) {
    HttpReply reply = Send(c.method, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.answer) << c.name;
  }
  // A client whose session ended starts anew: initialize needs no session.
  HttpReply again = Post(kInitialize, {{"Mcp-Session-Id", first}});
  EXPECT_EQ(again.status, 200);
  EXPECT_FALSE(again.headers["mcp-session-id"].empty());
}

TEST_F(McpHttpTest, ProjectHeaderAndPathConfinement) {
  TempDir project;
  TempDir outside;
  // Sets the directory that body files must lie in. It is done before Start so that no request can
  // be served while the map changes.
  server_.deps.ctx.vars["KESTRIN_PROJECT_ROOT"] = project.path();
  Start({});
  // Places the arguments into the message as they are, so they must be a complete JSON object. The
  // spaces around the project name are deliberate: the fake must receive it trimmed.
  auto call = [&](const std::string& arguments) {
    return Post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                R"("kestrin_remember","arguments":)" +
                    arguments + "}}",
                {{"X-Kestrin-Project", "  gamma "}});
  };
  // The file is not created by this test. What counts is where the path lies, and the fake's "ran"
  // shows that the call went through.
  HttpReply inside = call(R"({"args":"t","body-file":")" + project / "note.md" + "\"}");
  EXPECT_NE(inside.body.find(R"("text":"ran"}],"isError":false)"), std::string::npos)
      << inside.body;
  // The refusal is a tool result with isError set, not a JSON-RPC error, so it is looked for in
  // the result's text.
  HttpReply refused = call(R"({"args":"t","body-file":")" + outside / "secret" + "\"}");
  EXPECT_NE(refused.body.find(R"("text":"--body-file )"), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find(R"("isError":true)"), std::string::npos) << refused.body;
  // A single entry proves two things: the header took the place of the default project "proj", and
  // the refused call never reached the fake.
  EXPECT_EQ(projects_, (std::vector<std::string>{"gamma"}));
}

// Decides whether an address may be listened on without a token. The port is optional, IPv6 may
// stand with or without brackets, and the entire 127 block counts, as does its IPv4-mapped form.
// An empty host means every interface, so it is not loopback. The name is compared by case here.
TEST(McpHttpAddress, Loopback) {
  struct Case {
    std::string_view addr;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:7777", true}, {"127.8.9.10:1", true},
      {"[::1]:7777", true},     {"localhost:7777", true},
      {"localhost", true},      {"::1", true},
      {"0.0.0.0:7777", false},  {":7777", false},
      {"myhost:7777", false},   {"[::]:7777", false},
      {"10.0.0.1:7777", false}, {"LOCALHOST:1", false},
      {"128.0.0.1:1", false},   {"[::ffff:127.0.0.1]:1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopback(c.addr), c.loopback) << c.addr;
}

// An empty setting admits local pages on any port, provided the port is all digits and nothing
// follows it. A star admits every origin. Otherwise the setting is a comma-separated list, trimmed
// and compared exactly, port included. A list replaces the local default: with one set, even a
// localhost page is refused unless listed.
TEST(McpHttpAddress, Origins) {
  struct Case {
    std::string_view origin;
    std::string_view setting;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost", "", true},
      {"http://localhost:5173", "", true},
      {"http://127.0.0.1:8080", "", true},
      {"https://localhost:443", "", true},
      {"https://127.0.0.1", "", false},
      {"http://localhost.evil.com", "", false},
      {"http://localhost:5173.evil.com", "", false},
      {"http://localhost:", "", false},
      {"http://example.com", "", false},
      {"http://example.com", "*", true},
      {"https://app.example", " https://a.example , https://app.example", true},
      {"https://app.example:1", "https://app.example", false},
      {"http://localhost", "https://app.example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(originAllowed(c.origin, c.setting), c.allowed) << c.origin << " / " << c.setting;
  }
}

// A page whose name is made to resolve to this machine still sends that name in Host, which is
// what gives it away. The rule differs from isLoopback: other addresses of the 127 block are
// refused, while the name may be in any case.
TEST(McpHttpAddress, HostNamesAPageCannotRebind) {
  struct Case {
    std::string_view host;
    bool allowed;
  };
  const Case cases[] = {
      {"localhost", true},
      {"localhost:7777", true},
      {"LocalHost:1", true},
      {"127.0.0.1:7777", true},
      {"[::1]:7777", true},
      {"[::1]", true},
      {"127.0.0.2:7777", false},
      {"evil.example", false},
      {"localhost.evil.example", false},
      {"localhost:80x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hostAllowed(c.host), c.allowed) << c.host;
}

TEST(McpHttpAddress, SessionIdsAreFreshHex) {
  Result<std::string> a = newSessionID();
  Result<std::string> b = newSessionID();
  // Both results must hold a value before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  EXPECT_NE(*a, *b);
}

// An empty token means none and is accepted on loopback, as the fixture's own Start shows. A token
// of spaces or tabs is refused there too, since it was given but could protect nothing.
TEST(McpHttpAddress, ABlankTokenIsRefusedWhereverItWouldListen) {
  mcpServer server;
  for (std::string addr : {"127.0.0.1:0", "0.0.0.0:0"}) {
    for (std::string token : {" ", " \t "}) {
      Result<std::unique_ptr<HttpListener>> listener =
          HttpListener::Bind(server, {addr, token, "", {}});
      ASSERT_FALSE(listener) << addr;
      EXPECT_EQ(listener.error().message(),
                "the bearer token is only white space: set a real token with --token");
    }
  }
}

// The refusal comes before the server is made, so it leaves no store behind.
TEST(McpHttpAddress, ABlankTokenIsRefusedBeforeTheStoreIsCreated) {
  TempDir dir;
  // Only named here, not created, so its existence after the run can only be the program's doing.
  const std::string home = dir / "kestrin";
  RunResult r = RunDovrel({"mcp", "--http", "127.0.0.1:0", "--token", " "},
                          {{"KESTRIN_HOME", home}, {"KESTRIN_MCP_TOKEN", std::nullopt}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "the bearer token is only white space: set a real token with --token\n");
  EXPECT_FALSE(std::filesystem::exists(home)) << "the store was created before the refusal";
}

// Bind itself refuses, so callers need no check of their own. The host name is refused by its text
// alone, and the bare port because it stands for every interface.
TEST(McpHttpAddress, OffLoopbackNeedsAToken) {
  mcpServer server;
  for (std::string addr : {"0.0.0.0:7777", ":7777", "myhost:7777"}) {
    Result<std::unique_ptr<HttpListener>> listener = HttpListener::Bind(server, {addr, "", "", {}});
    ASSERT_FALSE(listener) << addr;
    EXPECT_EQ(listener.error().message(),
              "refusing to listen on " + addr +
                  " without --token.\nThis endpoint serves every memory in the kestrin. Bind "
                  "127.0.0.1 for local use, or set a bearer token if another machine needs to "
                  "reach it");
  }
}

// Through the built program.
TEST(McpHttpProgram, RefusesOffLoopbackWithoutAToken) {
  TempDir dir;
  for (std::string addr : {"0.0.0.0:7777", ":7777"}) {
    RunResult r = RunDovrel({"mcp", "--http", addr}, {{"KESTRIN_HOME", dir / "p/kestrin"}});
    EXPECT_EQ(r.status, 1) << addr;
    // Compares the end only, as other output may come before the message. The program adds the
    // final line feed, which the listener's own error text lacks.
    EXPECT_TRUE(r.err.ends_with("refusing to listen on " + addr +
                                " without --token.\nThis endpoint serves every memory in the "
                                "kestrin. Bind 127.0.0.1 for local use, or set a bearer token if "
                                "another machine needs to reach it\n"))
        << r.err;
  }
}

TEST(McpHttpProgram, StartLineAndTokenFromTheEnvironment) {
  TempDir dir;
  ChildProcess server({DOVREL_BINARY, "mcp", "--http", "127.0.0.1:0"},
                      {{"KESTRIN_HOME", dir / "p/kestrin"}, {"KESTRIN_MCP_TOKEN", "from-env"}});
  // The port is chosen by the system, so the start line is the only place to learn it. Waiting for
  // that line also keeps the requests from being sent too early.
  std::string line = server.AwaitStderrLine("MCP on http://");
  const int port = PortOfStartLine(line);
  ASSERT_NE(port, 0) << server.stderr_text();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  // The whole line is compared, so adding or removing a tool changes the 44 here.
  EXPECT_EQ(line, "[kestrin] MCP on http://" + addr + "/mcp " + addr +
                      " (loopback only) \u00b7 44 tools \u00b7 protocol 2025-06-18");
  // The refusal shows that the token from the environment is really enforced, and the next request
  // that it is the right one.
  EXPECT_EQ(HttpCall(port, "POST", "/mcp", {}, kPing).status, 401);
  HttpReply reply = HttpCall(port, "POST", "/mcp", {{"Authorization", "Bearer from-env"}}, kPing);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kPong);
}

// `dovrel mcp --http` hands over to dovrel-http beside it, which carries
// the HTTP library; the command line itself links none of it.
TEST(McpHttpProgram, TheCommandLineLinksNoHttpLibrary) {
  const std::string program = Slurp(DOVREL_BINARY);
  // A file that could not be read would pass every "not found" check below.
  ASSERT_FALSE(program.empty());
  for (const std::string library : {"libcpp-httplib.so", "libssl.so", "libz.so", "libbrotli"}) {
    EXPECT_EQ(program.find(library), std::string::npos) << library;
  }
  // Linked statically or not, the HTTP library's type names and the
  // transport's start line come with the code that uses them: the program
  // that serves HTTP carries them, the command line does not.
  const std::string server =
      Slurp((std::filesystem::path(DOVREL_BINARY).parent_path() / "dovrel-http").string());
  // Finding each mark in the serving program proves that the search works, so its absence from the
  // command line means something.
  for (const std::string mark : {"httplib", "MCP on http"}) {
    EXPECT_NE(server.find(mark), std::string::npos) << mark;
    EXPECT_EQ(program.find(mark), std::string::npos) << mark;
  }
}

TEST(McpHttpProgram, TheTokenIsHandedOverOutsideTheArgumentList) {
  TempDir dir;
  // The command replaces itself with dovrel-http and keeps its process id, so the pid of the child
  // leads to the argument list of the server.
  ChildProcess server({DOVREL_BINARY, "mcp", "--http", "127.0.0.1:0", "--token", "s3cret-token"},
                      {{"KESTRIN_HOME", dir / "p/kestrin"}});
  const int port = PortOfStartLine(server.AwaitStderrLine("MCP on http://"));
  ASSERT_NE(port, 0) << server.stderr_text();
  // What every user of the machine sees in the process list.
  std::string cmdline = Slurp("/proc/" + std::to_string(server.pid()) + "/cmdline");
  // The kernel separates the arguments with NUL bytes; spaces make them comparable as one text.
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_TRUE(cmdline.starts_with(std::filesystem::path(DOVREL_BINARY).parent_path().string() +
                                  "/dovrel-http mcp --http 127.0.0.1:0"))
      << cmdline;
  EXPECT_EQ(cmdline.find("s3cret-token"), std::string::npos) << cmdline;
  // The token is missing from the arguments but must still have arrived: without it a request gets
  // 401, with it 200.
  EXPECT_EQ(HttpCall(port, "POST", "/mcp", {}, kPing).status, 401);
  HttpReply reply =
      HttpCall(port, "POST", "/mcp", {{"Authorization", "Bearer s3cret-token"}}, kPing);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kPong);
}

TEST(McpHttpProgram, WithoutDovrelHttpBesideItTheCommandSaysWhatIsMissing) {
  TempDir dir;
  // The copy sits alone in a fresh directory. The expected message names that directory, so the
  // server is looked for beside the running program and not where it was built.
  const std::string lone = dir / "dovrel";
  std::filesystem::copy_file(DOVREL_BINARY, lone);
  std::filesystem::permissions(lone, std::filesystem::perms::owner_all);
  testkit::Finished run =
      RunToEnd({lone, "mcp", "--http", "127.0.0.1:0"}, {{"KESTRIN_HOME", dir / "p/kestrin"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "exec " + dir / "dovrel-http" +
                            ": no such file or directory\nmcp --http is served by dovrel-http, "
                            "installed beside dovrel: build it, or install again with cmake "
                            "--install\n");
}

}  // namespace
}  // namespace dovrel
