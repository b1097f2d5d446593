// The MCP server without a transport: handle(), tool calls, the choice of
// project, the argument vector, and the survey of the store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "cli/dispatch.h"
#include "mcp/server.h"
#include "mcp_support.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::RunDovrel;
using testkit::ScopedEnv;
using testkit::TempDir;

// Stands in for the command entry: records every call and answers with
// the output and error it is given.
struct RecordingEntry {
  // Held for a whole recorded call, so argvs and projects grow together: the same index in both
  // belongs to the same call. The tests read them without the lock, after callTool or handle has
  // returned.
  std::mutex mu;
  std::vector<std::vector<std::string>> argvs;
  std::vector<std::string> projects;
  std::string output;
  std::optional<std::string> error;
  std::vector<std::string> warnings;  // each written with Warn while the command runs

  // The returned function holds a pointer to this entry, so the entry must outlive the server it
  // is given to. It reads output, error and warnings when it is called, so a test can change them
  // between calls on one server.
  RunCommandFn Fn() {
    return [this](const Invocation& inv) {
      std::lock_guard lock(mu);
      // Copied into strings of its own, so the record stays valid after the invocation is gone.
      argvs.emplace_back(inv.args.begin(), inv.args.end());
      projects.emplace_back(inv.project);
      // Warnings go out before the output here, yet the tests expect them after the answer: that
      // order has to come from callTool, not from the command.
      for (const std::string& line : warnings) inv.ctx.Warn(line);
      *inv.out << output;
      // Output is already written when the failure is returned, so a case can have both and check
      // how callTool joins them.
      if (error) return Status(Fail("{}", *error));
      return Ok();
    };
  }
};

// Sets the catalogue and the project fields directly instead of going through newServer, so a test
// picks the default project, the known labels and multi itself. The run function may be null where
// no command is run, as in ChoiceOfProject.
std::unique_ptr<mcpServer> MakeServer(RunCommandFn run, bool multi = false,
                                      std::vector<std::string> known = {"proj"}) {
  auto server = std::make_unique<mcpServer>();
  server->deps = McpDeps{Commands(), std::move(run), ProcessContext()};
  Result<std::vector<toolDef>> tools = buildTools(Commands());
  if (tools) server->tools = std::move(*tools);
  server->defaultProject = "proj";
  server->known = std::move(known);
  server->multi = multi;
  return server;
}

// Both id and params are raw JSON text: "1" is a number, "\"q\"" a string. An empty id stands for
// a request without one, and its answer then has no id member.
rpcRequest Request(std::string id, std::string method, std::string params = "") {
  return rpcRequest{"2.0", std::move(id), std::move(method), std::move(params), std::nullopt};
}

std::string Line(const std::optional<rpcResponse>& response) {
  if (!response) return "<none>";
  Result<std::string> line = encodeResponse(*response);
  return line ? *line : "<" + line.error().message() + ">";
}

// GoogleTest builds a new fixture for each test, so the recorded calls start empty and what one
// test sets on the entry does not reach the next.
class McpServerTest : public ::testing::Test {
 protected:
  std::string Answer(const rpcRequest& request, std::string_view label = "") {
    return Line(handle(*server_, request, label, PathRule::kCommandLine));
  }

  // Must stay declared before server_: members are initialised in this order, and the server's
  // initialiser calls entry_.Fn(). Destruction runs the other way, so the server goes before the
  // entry it points to.
  RecordingEntry entry_;
  std::unique_ptr<mcpServer> server_ = MakeServer(entry_.Fn());
};

TEST_F(McpServerTest, InitializeAnswersOurVersionWhateverWasAsked) {
  // None of the versions asked for is the one expected back, so an answer that merely echoed the
  // request would fail.
  for (std::string_view asked : {"2025-03-26", "2024-11-05", "1999-01-01"}) {
    std::string params = std::string(R"({"protocolVersion":")") + std::string(asked) + "\"}";
    std::string line = Answer(Request("1", "initialize", params));
    // Only the start and the end of the line are compared, which leaves the middle of the
    // instructions text free to change. The order of the members is pinned by both literals.
    EXPECT_TRUE(line.starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":)"
                                 R"({"listChanged":false}},"instructions":"This is a Mervo )"
                                 R"(kestrin: persistent, scoped, decay-tiered memory)"))
        << line;
    EXPECT_TRUE(line.ends_with(R"("protocolVersion":"2025-06-18","serverInfo":{"name":"dovrel",)"
                               R"("title":"Mervo kestrin","version":"26073102"}}})"
                               "\n"))
        << line;
  }
  // Undecodable params are ignored too.
  EXPECT_NE(Answer(Request("2", "initialize", "[1]")).find(R"("protocolVersion":"2025-06-18")"),
            std::string::npos);
}

// A missing id does not by itself silence the server: ping without one is answered. The two
// notifications listed last get no answer, while an unknown method gets -32601 even when its name
// starts with "notifications/".
TEST_F(McpServerTest, MethodsWithFixedAnswers) {
  struct Case {
    rpcRequest request;
    std::string_view line;
  };
  const Case cases[] = {
      {Request("1", "ping"), R"({"jsonrpc":"2.0","id":1,"result":{}})"
                             "\n"},
      {Request("", "ping"), R"({"jsonrpc":"2.0","result":{}})"
                            "\n"},
      {Request("\"q\"", "resources/list"),
       R"({"jsonrpc":"2.0","id":"q","error":{"code":-32601,"message":"unknown method: resources/list"}})"
       "\n"},
      {Request("", "notifications/progress"),
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"unknown method: notifications/progress"}})"
       "\n"},
      {Request("", "notifications/initialized"), "<none>"},
      {Request("", "notifications/cancelled"), "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Answer(c.request), c.line) << c.request.method;
}

TEST_F(McpServerTest, ToolsListIsTheWholeCatalogue) {
  std::optional<rpcResponse> response =
      handle(*server_, Request("1", "tools/list"), "", PathRule::kCommandLine);
  ASSERT_TRUE(response && response->result);
  const Json* tools = response->result->Find("tools");
  ASSERT_NE(tools, nullptr);
  // The count appears again in the two survey tests below, so a command added to or taken out of
  // the catalogue means changing it in three places.
  ASSERT_EQ(tools->size(), 44u);
  EXPECT_EQ(tools->items().front().Find("name")->as_string(), "kestrin_absorb");
  EXPECT_EQ(tools->items().back().Find("name")->as_string(), "kestrin_version");
}

TEST_F(McpServerTest, ToolCallParamsThatDoNotDecode) {
  // Four ways to fail: no params, an array in place of the object, a name that is not a string,
  // and arguments that are not an object. They end as protocol errors, unlike a bad value inside a
  // proper arguments object, which comes back as a tool result.
  for (std::string params : {std::string(""), std::string(R"([1])"), std::string(R"({"name":5})"),
                             std::string(R"({"name":"kestrin_get","arguments":[1]})")}) {
    std::string line = Answer(Request("4", "tools/call", params));
    EXPECT_TRUE(line.starts_with(
        R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid params: )"))
        << params << " -> " << line;
  }
  // One check after the loop is enough, since records pile up over the cases: a single command run
  // by any of them would show here.
  EXPECT_TRUE(entry_.argvs.empty());
}

// Follows one call from end to end: the text in args is split at blanks into three words after the
// command name, "<b>" passes through unchanged, and the newline that ends the output is gone from
// the answer.
TEST_F(McpServerTest, ToolCallResult) {
  entry_.output = "#3 stored\n";
  std::string line = Answer(Request(
      "5", "tools/call", R"({"name":"kestrin_remember","arguments":{"args":"a <b> fact"}})"));
  EXPECT_EQ(line,
            R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"#3 stored"}],)"
            R"("isError":false}})"
            "\n");
  ASSERT_EQ(entry_.argvs.size(), 1u);
  EXPECT_EQ(entry_.argvs[0], (std::vector<std::string>{"remember", "a", "<b>", "fact"}));
  EXPECT_EQ(entry_.projects[0], "proj");
}

TEST_F(McpServerTest, UnknownToolIsAnErrorResult) {
  // Tool names are spelled with underscores: "kestrin_hook-recall" is unknown, while
  // kestrin_hook_recall is called successfully further down.
  for (std::string_view name : {"kestrin_mcp", "kestrin_hook-recall", "nope"}) {
    callResult result = callTool(*server_, name, JsonValue::object(), "", PathRule::kCommandLine);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, "unknown tool: " + std::string(name));
  }
  EXPECT_TRUE(entry_.argvs.empty());
}

// Newlines at the end of the output are dropped and nothing else is, so "  kept \r\n" keeps its
// blanks and its "\r". If nothing is left, the text is the error when there is one, otherwise "(no
// output)". An error after output starts on a new line, and warnings come last.
TEST_F(McpServerTest, OutputErrorAndWarningsOfTheCommand) {
  struct Case {
    std::string output;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
    std::string text;
    bool is_error;
  };
  const Case cases[] = {
      {"a\nb\n\n\n", std::nullopt, {}, "a\nb", false},
      {"", std::nullopt, {}, "(no output)", false},
      {"\n\n", std::nullopt, {}, "(no output)", false},
      {"  kept \r\n", std::nullopt, {}, "  kept \r", false},
      {"one line\n", "it failed", {}, "one line\nit failed", true},
      {"one line\n\n\n", "it failed", {}, "one line\nit failed", true},
      {"", "it failed", {}, "it failed", true},
      // Warnings follow the answer in the same block, one line each.
      {"#7 stored\n",
       std::nullopt,
       {"--supersedes 9: no such memory, ignored", "second"},
       "#7 stored\n[kestrin] --supersedes 9: no such memory, ignored\n[kestrin] second",
       false},
      {"", std::nullopt, {"only a warning"}, "(no output)\n[kestrin] only a warning", false},
      {"", "it failed", {"before failing"}, "it failed\n[kestrin] before failing", true},
  };
  for (const Case& c : cases) {
    // The server was built once by the fixture; these assignments reach it because the entry
    // function reads the fields at each call.
    entry_.output = c.output;
    entry_.error = c.error;
    entry_.warnings = c.warnings;
    callResult result =
        callTool(*server_, "kestrin_stats", JsonValue::object(), "", PathRule::kCommandLine);
    EXPECT_EQ(result.text, c.text) << c.output;
    EXPECT_EQ(result.is_error, c.is_error) << c.output;
  }
}

// Parallel calls each receive their own warnings and none of another's.
TEST(McpWarnings, EachCallCollectsItsOwnWarnings) {
  // Takes no lock, unlike RecordingEntry, whose mutex would make the commands run one after
  // another and hide any mixing of warnings.
  auto server = MakeServer([](const Invocation& inv) {
    const std::string& tag = inv.args.back();
    // Fifty warnings a call from eight threads make overlap likely, so a collector shared between
    // calls would show up as foreign tags or as missing lines.
    for (int i = 0; i < 50; ++i) inv.ctx.Warn(tag);
    *inv.out << "ran " << tag;
    return Ok();
  });
  constexpr int kThreads = 8;
  // Sized before the threads start and not resized after, so each thread can write its own element
  // without a lock.
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    threads.emplace_back([&, t] {
      JsonValue arguments = {{"args", "t" + std::to_string(t)}};
      texts[t] = callTool(*server, "kestrin_stats", arguments, "", PathRule::kCommandLine).text;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // For thread 3 this is "ran t3" followed by fifty lines "[kestrin] t3", with no newline at the
    // end.
    std::string expected = "ran t" + std::to_string(t);
    for (int i = 0; i < 50; ++i) expected += "\n[kestrin] t" + std::to_string(t);
    EXPECT_EQ(texts[t], expected);
  }
}

// Each bad value gives an error result naming the argument, before a command is started. Names are
// matched by case, so "Strict" is unknown although strict is a flag. A list is accepted for args
// but not a list or null inside it, and _project is held to one value like a flag.
TEST_F(McpServerTest, ArgumentErrorsAreResultsAndRunNothing) {
  struct Case {
    std::string arguments;
    std::string text;
  };
  const Case cases[] = {
      {R"({"strict":"yes"})", "strict expects true or false"},
      {R"({"strict":1})", "strict expects true or false"},
      {R"({"x":1})", R"(unknown argument "x" for recall)"},
      {R"({"Strict":true})", R"(unknown argument "Strict" for recall)"},
      // A flag that takes one value is never handed "[a b]" or "map[k:v]".
      {R"({"scope":["a","b"]})", "scope takes one value, not an array"},
      {R"({"scope":{"k":"v"}})", "scope takes one value, not an object"},
      {R"({"n":[]})", "n takes one value, not an array"},
      {R"({"args":{"k":"v"}})", "args takes a text or an array of texts, not an object"},
      {R"({"args":["a",["b"]]})",
       "args takes a text or an array of texts, not an array holding an array"},
      {R"({"args":["a",null]})",
       "args takes a text or an array of texts, not an array holding null"},
      {R"({"_project":["a"]})", "_project takes one value, not an array"},
  };
  for (const Case& c : cases) {
    callResult result = callTool(*server_, "kestrin_recall", JsonValue::parse(c.arguments), "",
                                 PathRule::kCommandLine);
    EXPECT_TRUE(result.is_error) << c.arguments;
    EXPECT_EQ(result.text, c.text) << c.arguments;
  }
  EXPECT_TRUE(entry_.argvs.empty());
}

// Flags come before the words and do not follow the order of the JSON: title before scope still
// gives --scope first. A false switch adds nothing, and _project is left out because it chooses
// the project and is no argument of the command. Words in a text are split at blanks with quotes
// taken literally, so "a b" in quotes becomes two words. The number 4.0 is written as "4".
TEST(McpArgv, ArgumentVector) {
  struct Case {
    std::string command;
    std::string arguments;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"recall",
       R"({"args":"deploy key","n":5,"json":true})",
       {"recall", "--json", "--n", "5", "deploy", "key"}},
      {"recall", R"({"strict":true,"json":false})", {"recall", "--strict"}},
      {"recall", R"({"strict":false,"json":"yes"})", {"recall"}},
      {"recall", R"({"args":"  \"a b\"\tc  ","_project":"p"})", {"recall", "\"a", "b\"", "c"}},
      {"recall", R"({"args":42})", {"recall", "42"}},
      // An array is taken word for word: blanks stay inside their word.
      {"recall", R"({"args":["deploy key","  x ",""]})", {"recall", "deploy key", "  x ", ""}},
      {"remember", R"({"args":["a title with blanks"]})", {"remember", "a title with blanks"}},
      {"get", R"({"args":[42]})", {"get", "42"}},
      // A flag that may repeat gets one flag per element.
      {"remember",
       R"({"ref":["src/a.cc","docs/b.md"],"args":["t"]})",
       {"remember", "--ref", "src/a.cc", "--ref", "docs/b.md", "t"}},
      {"remember", R"({"ref":"src/a.cc"})", {"remember", "--ref", "src/a.cc"}},
      {"remember", R"({"ref":[]})", {"remember"}},
      {"recall", R"({"args":[]})", {"recall"}},
      {"recall", R"({"args":null})", {"recall"}},
      {"remember",
       R"({"title":"-dash","scope":"","args":"x"})",
       {"remember", "--scope", "", "--title", "-dash", "x"}},
      {"remember", R"({"importance":4.0})", {"remember", "--importance", "4"}},
      {"help", R"({"args":"extra words"})", {"help", "extra", "words"}},
      {"version", R"({"json":true})", {"version", "--json"}},
      {"stats", "null", {"stats"}},
  };
  for (const Case& c : cases) {
    // The texts are parsed first, so a case can also pass a JSON null, which counts as no
    // arguments: stats with null gives just the command name.
    Result<std::vector<std::string>> argv =
        argvFor(Commands(), c.command, JsonValue::parse(c.arguments));
    ASSERT_TRUE(argv) << c.arguments << ": " << argv.error().message();
    EXPECT_EQ(*argv, c.argv) << c.arguments;
  }
  // help takes words through args, as a case above shows, but has no flag n; the error names the
  // command that was asked for.
  Result<std::vector<std::string>> help =
      argvFor(Commands(), "help", JsonValue::parse(R"({"n":1})"));
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().message(), R"(unknown argument "n" for help)");
}

// The order of choice is _project, then the client's label, then the default project, which is
// used only when multi is false. Blanks around a name are trimmed and a blank value counts as
// absent: with "  " and an empty label the result is "proj", or a refusal when multi is true. A
// number is taken as its text, and "newcomer" is accepted without being among the known labels.
TEST(McpProject, ChoiceOfProject) {
  struct Case {
    bool multi;
    std::string arguments;
    std::string label;
    std::string project;  // "" when the choice fails
  };
  const Case cases[] = {
      {false, R"({"_project":"  alpha "})", "beta", "alpha"},
      {false, R"({})", " beta\t", "beta"},
      {false, R"({"_project":"  "})", "", "proj"},
      {false, R"({"_project":42})", "", "42"},
      {true, R"({"_project":"newcomer"})", "", "newcomer"},
      {true, R"({})", "beta", "beta"},
      {true, R"({"_project":""})", " ", ""},
  };
  for (const Case& c : cases) {
    // No run function is needed, since resolveProject is called directly and no command is run.
    // The two labels given here are the ones the refusal lists.
    auto server = MakeServer(nullptr, c.multi, {"alpha", "proj"});
    Result<std::string> project = resolveProject(*server, JsonValue::parse(c.arguments), c.label);
    if (c.project.empty()) {
      ASSERT_FALSE(project) << c.arguments;
      EXPECT_EQ(project.error().message(),
                "this server fronts a shared kestrin, so it cannot tell which project you are "
                "working in: pass _project.\n  already here: alpha, proj\nUse the name this "
                "project calls itself. A project new to this kestrin simply names itself, and its "
                "first write creates it.\nA client can also declare it once in its own config, "
                "with an X-Kestrin-Project header, instead of passing it every call.");
    } else {
      ASSERT_TRUE(project) << c.arguments << ": " << project.error().message();
      EXPECT_EQ(*project, c.project) << c.arguments;
    }
  }
}

// The same tool is called twice on a shared store. Without a project it is refused before the
// entry is reached; with "gamma", which is not among the known labels, it runs and the entry sees
// that name as its project.
TEST(McpProject, SharedStoreCallRunsUnderTheNamedProject) {
  RecordingEntry entry;
  auto server = MakeServer(entry.Fn(), /*multi=*/true, {"alpha", "proj"});
  callResult refused =
      callTool(*server, "kestrin_stats", JsonValue::object(), "", PathRule::kCommandLine);
  EXPECT_TRUE(refused.is_error);
  EXPECT_TRUE(entry.argvs.empty());
  callResult ran = callTool(*server, "kestrin_stats", JsonValue::parse(R"({"_project":"gamma"})"),
                            "", PathRule::kCommandLine);
  EXPECT_FALSE(ran.is_error) << ran.text;
  ASSERT_EQ(entry.projects.size(), 1u);
  EXPECT_EQ(entry.projects[0], "gamma");
}

// The real entry, as `mcp` binds it.
Status RealEntry(const Invocation& inv) { return runFor(Commands(), inv); }

TEST(McpToolCall, BodyFromStandardInputIsRefused) {
  TempDir dir;
  // Declared between the directory and the server on purpose of order: destruction runs backwards,
  // so the server goes first, then the variable is put back, then the directory goes.
  ScopedEnv home("KESTRIN_HOME", dir / "proj/kestrin");
  auto server = MakeServer(RealEntry);
  callResult result =
      callTool(*server, "kestrin_remember", JsonValue::parse(R"({"args":"a title","body":"-"})"),
               "", PathRule::kCommandLine);
  EXPECT_TRUE(result.is_error);
  EXPECT_NE(result.text.find("--body - reads standard input"), std::string::npos) << result.text;
}

// A server keeps each scope's title words between calls; its near-duplicate
// refusals must still follow every change: its own edits, another
// process's, a forgotten memory.
TEST(McpToolCall, NearDuplicateRefusalsFollowEveryChangeOfTheStore) {
  // The titles are five words long, and a refused one shares four with a stored title. Each step
  // frees one set of words and takes another, so both stale words still refusing and new words not
  // yet refusing would be noticed.
  TempDir dir;
  ScopedEnv home("KESTRIN_HOME", dir / "proj/kestrin");
  auto server = MakeServer(RealEntry);
  auto call = [&](const std::string& tool, const std::string& arguments) {
    return callTool(*server, tool, JsonValue::parse(arguments), "", PathRule::kCommandLine);
  };
  // The title is pasted into the JSON without escaping, so titles here must not contain quotes or
  // backslashes.
  auto remember = [&](const std::string& title) {
    return call("kestrin_remember", R"({"scope":"s","args":")" + title + R"("})");
  };
  // Gives "" for a stored title and the number of the matching memory, such as "#1", for a refused
  // one. Any other error comes back whole, so it matches neither expectation and is printed.
  auto refused_by = [](const callResult& result) -> std::string {
    if (!result.is_error) return "";
    const size_t end = result.text.find(" in s is already about this");
    return end == std::string::npos ? result.text : result.text.substr(0, end);
  };
  ASSERT_EQ(refused_by(remember("alpha beta gamma delta epsilon")), "");  // #1
  EXPECT_EQ(refused_by(remember("alpha beta gamma delta zeta")), "#1");
  // A refused title leaves nothing behind: asking again names #1 as before, and the same title is
  // stored as #2 once #1 has lost its old words.
  EXPECT_EQ(refused_by(remember("alpha beta gamma delta zeta")), "#1");  // asked again

  ASSERT_FALSE(
      call("kestrin_update", R"({"args":"1","title":"one two three four five"})").is_error);
  // The retitled memory must refuse under its new words, and the next line shows that its old
  // words no longer do.
  EXPECT_EQ(refused_by(remember("one two three four six")), "#1");
  EXPECT_EQ(refused_by(remember("alpha beta gamma delta zeta")), "");  // #2

  // Another process retitles #1.
  const std::string db = dir / "proj/kestrin/kestrin.db";
  // This write does not pass through the server, which can learn of it only from the store. The
  // row in mem_fts is replaced together with the one in memories, so that both hold the same
  // title.
  testkit::Sqlite(
      db,
      "UPDATE memories SET title='red green blue cyan magenta' WHERE id=1; "
      "DELETE FROM mem_fts WHERE rowid=1; "
      "INSERT INTO mem_fts(rowid, title, body) VALUES(1, 'red green blue cyan magenta', '')");
  EXPECT_EQ(refused_by(remember("red green blue cyan yellow")), "#1");
  // Accepted because #1 has given up these words; being stored as #3, it then refuses the next
  // title.
  EXPECT_EQ(refused_by(remember("one two three four seven")), "");  // #3
  EXPECT_EQ(refused_by(remember("one two three four eight")), "#3");

  ASSERT_FALSE(call("kestrin_forget", R"({"args":"1","reason":"test"})").is_error);
  EXPECT_EQ(refused_by(remember("red green blue cyan black")), "");
}

// The hook's payload would be read from standard input, which under the
// stdio transport is the JSON-RPC stream itself: a tool call reads nothing.
TEST(McpToolCall, HookRecallReadsNoPayload) {
  // The payload is put in a pipe that takes the place of descriptor 0 for the length of one call.
  // It is short enough to fit in the pipe's buffer, so writing it before anyone reads does not
  // block.
  TempDir dir;
  ScopedEnv home("KESTRIN_HOME", dir / "proj/kestrin");
  auto server = MakeServer(RealEntry);
  // The store exists beforehand, so that its creation notice is no part of
  // the answer looked at below.
  ASSERT_FALSE(
      callTool(*server, "kestrin_stats", JsonValue::object(), "", PathRule::kCommandLine).is_error);
  // A payload waits on this process's standard input for the duration.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string payload = R"({"prompt":"read me if you dare"})";
  ASSERT_EQ(write(fds[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
  // With the write end closed, a reader would get the payload and then end of file instead of
  // waiting forever.
  close(fds[1]);
  // Keeps the real standard input to put back afterwards. No assertion that returns early may
  // stand between here and the restore, or later tests in this process would read from the pipe.
  const int saved_stdin = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  callResult result =
      callTool(*server, "kestrin_hook_recall", JsonValue::parse("{}"), "", PathRule::kCommandLine);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  // A read through std::cin that met the end of the pipe would leave its failure flags set, and
  // restoring the descriptor does not clear them.
  std::cin.clear();
  EXPECT_FALSE(result.is_error) << result.text;
  EXPECT_EQ(result.text.find("[kestrin] "), std::string::npos) << result.text;
}

// A note without a body would read it from standard input: a tool call
// reads it as empty and is refused, with the JSON-RPC stream left alone.
TEST(McpToolCall, NoteReadsNoBodyFromStandardInput) {
  TempDir dir;
  ScopedEnv home("KESTRIN_HOME", dir / "proj/kestrin");
  // Points the configuration directory into the temporary one, so the test does not depend on the
  // one of the user who runs it.
  ScopedEnv config("CLAUDE_CONFIG_DIR", dir / "claude");
  auto server = MakeServer(RealEntry);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string waiting = "a body nobody sent\n";
  ASSERT_EQ(write(fds[1], waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
  close(fds[1]);
  const int saved_stdin = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  callResult result = callTool(*server, "kestrin_note", JsonValue::parse(R"({"args":"api"})"), "",
                               PathRule::kCommandLine);
  char left[64] = {};
  // Must come before standard input is put back, as it looks at what is left in the pipe. Had the
  // command taken the text, this would return 0 at once because the write end is closed. The 19
  // bytes fit easily in the buffer.
  const ssize_t unread = read(0, left, sizeof left);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  std::cin.clear();
  EXPECT_TRUE(result.is_error);
  EXPECT_NE(result.text.find("give the note body as an argument or on stdin (body of '-')"),
            std::string::npos)
      << result.text;
  // A failed read returns -1, which is turned into length 0 here instead of a huge size; the
  // comparison then fails as it should.
  EXPECT_EQ(std::string(left, unread > 0 ? unread : 0), waiting);

  // The first word is the recipient and the rest the body. The same server delivers this note, so
  // the refusal above was due to the missing body and not to the recipient.
  callResult sent =
      callTool(*server, "kestrin_note", JsonValue::parse(R"({"args":"api the schema moved"})"), "",
               PathRule::kCommandLine);
  EXPECT_FALSE(sent.is_error) << sent.text;
  EXPECT_NE(sent.text.find("note delivered to api"), std::string::npos) << sent.text;
}

TEST(McpSurvey, LabelsAlreadyInTheStore) {
  TempDir dir;
  const std::string home = dir / "acme/kestrin";
  ScopedEnv home_env("KESTRIN_HOME", home);
  {
    // On a store where nothing was filed, the default project is the name of the directory that
    // holds kestrin, "acme", and it is listed as known all the same. One label alone does not make
    // the server ask for a project.
    StoreSurvey empty = surveyStore(ProcessContext());
    EXPECT_EQ(empty.default_project, "acme");
    EXPECT_EQ(empty.known, (std::vector<std::string>{"acme"}));
    EXPECT_FALSE(empty.shared);
    auto server = newServer(McpDeps{Commands(), RealEntry, ProcessContext()});
    ASSERT_TRUE(server) << server.error().message();
    EXPECT_FALSE(ensureSurveyed(**server).multi);
    // The catalogue waits for its first need, and is whole then.
    EXPECT_TRUE((*server)->tools.empty());
    ASSERT_TRUE(ensureCatalogue(**server));
    EXPECT_EQ((*server)->tools.size(), 44u);
  }
  // Each fact is filed by a separate run of the program under its own project. "zeta" goes first,
  // so the expected list, which has "beta" before it, does not follow the order of filing.
  for (const char* project : {"zeta", "beta"}) {
    testkit::RunResult r = RunDovrel({"remember", "a fact filed by", project},
                                     {{"KESTRIN_HOME", home}, {"KESTRIN_PROJECT", project}});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  StoreSurvey survey = surveyStore(ProcessContext());
  EXPECT_EQ(survey.default_project, "acme");
  EXPECT_EQ(survey.known, (std::vector<std::string>{"acme", "beta", "zeta"}));
  auto server = newServer(McpDeps{Commands(), RealEntry, ProcessContext()});
  ASSERT_TRUE(server) << server.error().message();
  // Several labels in one store are enough for multi, even though KESTRIN_GLOBAL_DB plays no part
  // here. The default project stays "acme".
  EXPECT_TRUE(ensureSurveyed(**server).multi);
  EXPECT_EQ((*server)->defaultProject, "acme");
}

// Starting answers initialize without building the catalogue, and
// initialize and tools/list without opening the store; the first call that
// needs a project surveys it.
TEST(McpSurvey, StartsWithoutOpeningTheStore) {
  TempDir dir;
  const std::string home = dir / "acme/kestrin";
  ScopedEnv home_env("KESTRIN_HOME", home);
  auto server = newServer(McpDeps{Commands(), RealEntry, ProcessContext()});
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_TRUE(handle(**server, Request("1", "initialize"), "", PathRule::kCommandLine));
  EXPECT_TRUE((*server)->tools.empty());
  std::optional<rpcResponse> listed =
      handle(**server, Request("2", "tools/list"), "", PathRule::kCommandLine);
  ASSERT_TRUE(listed && listed->result);
  EXPECT_EQ(listed->result->Find("tools")->size(), 44u);
  // Has to be checked before the survey below, which creates the database; together the two checks
  // show that it is the survey that opens the store.
  EXPECT_FALSE(std::filesystem::exists(home + "/kestrin.db"));
  EXPECT_EQ(ensureSurveyed(**server).defaultProject, "acme");
  EXPECT_TRUE(std::filesystem::exists(home + "/kestrin.db"));
}

TEST(McpSurvey, SharedStoreNeedsAProjectUnlessTheEnvironmentNamesOne) {
  TempDir dir;
  ScopedEnv home("KESTRIN_HOME", dir / "acme/kestrin");
  // Both variables name the same file, and that makes the server multi although no project has
  // filed anything yet.
  ScopedEnv spine("KESTRIN_GLOBAL_DB", dir / "spine.db");
  ScopedEnv db("KESTRIN_DB", dir / "spine.db");
  {
    // Removes the variable for this block, so a value from the environment the tests run in cannot
    // decide the result.
    ScopedEnv project("KESTRIN_PROJECT", std::nullopt);
    auto server = newServer(McpDeps{Commands(), RealEntry, ProcessContext()});
    ASSERT_TRUE(server) << server.error().message();
    EXPECT_TRUE(ensureSurveyed(**server).multi);
  }
  // The store settings are the same as in the block above; naming the project is the one
  // difference, and it turns multi off.
  ScopedEnv project("KESTRIN_PROJECT", "acme");
  auto server = newServer(McpDeps{Commands(), RealEntry, ProcessContext()});
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_FALSE(ensureSurveyed(**server).multi);
}

}  // namespace
}  // namespace dovrel
