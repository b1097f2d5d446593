// Tool calls over HTTP may only name files inside the project; over stdio
// the command line's own rules apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "mcp/server.h"
#include "mcp_support.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::FakeEntry;

using testkit::ScopedEnv;
using testkit::TempDir;

// Commands shaped like the real ones that take files, so these checks do
// not wait for each command's own build.
struct FileArgs {
  // One struct serves all the rows; a flags function binds just the members its command takes, and
  // the rest stay empty.
  std::string body, body_file, out, backup, dir, project;
  bool allow_outside = false;
};
void RememberFlags(FlagSet& f, FileArgs& a) {
  f.String("body", &a.body, "", "");
  f.String("body-file", &a.body_file, "", "");
}
// Shared by export and snapshot, so both are checked with the same output flag and the same
// switch.
void ExportFlags(FlagSet& f, FileArgs& a) {
  f.String("out", &a.out, "", "write here instead of stdout");
  f.Bool("allow-outside", &a.allow_outside, false, "");
}
void PruneFlags(FlagSet& f, FileArgs& a) {
  f.String("backup", &a.backup, "", "where to dump before deleting");
}
void InitFlags(FlagSet& f, FileArgs& a) {
  f.String("dir", &a.dir, "kestrin", "where the kestrin goes, relative to the project");
  f.String("project", &a.project, "", "");
}
// Reached only if a call got past the fixture's fake entry, and then it fails rather than passing
// quietly.
Status Never(FileArgs&, CommandCall&) { return Fail("the test entry runs instead"); }

// The flags function is a template argument, so each set of flags gives a separate plain function
// that the constexpr table can hold.
template <FlagsFn<FileArgs> kFlags>
BoundCommand Bind(FlagSet& f) {
  return BindCommand<FileArgs, kFlags, NoPrepare<FileArgs>, Never>(f);
}

// Import, absorb and init can name a path as a bare word, not only through a flag. Stats has no
// flags either and is the counterpart: its words are not paths, so they must not be checked as
// such.
constexpr CommandRow kFileCommands[] = {
    {"remember", "store a memory", StoreUse::kOpen, Bind<RememberFlags>, {}},
    {"export", "dump the whole kestrin as JSON", StoreUse::kOpen, Bind<ExportFlags>, {}},
    {"snapshot", "generated markdown mirror", StoreUse::kOpen, Bind<ExportFlags>, {}},
    {"prune", "delete decayed memories", StoreUse::kOpen, Bind<PruneFlags>, {}},
    {"import", "merge a JSON export", StoreUse::kOpen, Bind<NoFlags<FileArgs>>, {}},
    {"absorb", "pull a standalone kestrin.db in", StoreUse::kOpen, Bind<NoFlags<FileArgs>>, {}},
    {"init", "create a kestrin in this project", StoreUse::kNone, Bind<InitFlags>, {}},
    {"stats", "counts", StoreUse::kOpen, Bind<NoFlags<FileArgs>>, {}},
};

class McpConfineTest : public ::testing::Test {
 protected:
  McpConfineTest() {
    std::filesystem::create_directories(project_ / "docs");
    // The link lies inside the project but leads to the other directory, so a path through
    // docs/escape looks inside until links are resolved.
    std::filesystem::create_symlink(outside_.path(), project_ / "docs/escape");
    server_.deps = McpDeps{
        kFileCommands,
        FakeEntry([this](std::span<const std::string> args, std::ostream& out, std::string_view) {
          std::lock_guard lock(mu_);
          // Copies the words, since the span only views strings owned by the caller and the tests
          // read ran_ after the call has returned.
          ran_.emplace_back(args.begin(), args.end());
          out << "ran";
          return Ok();
        }),
        ProcessContext()};
    server_.defaultProject = "proj";
    server_.known = {"proj"};
  }

  // Swaps @IN and @OUT for the real directories, which are known only at run time, and only then
  // parses the JSON: {"out":"@OUT/dump.json"} names a file in the outside directory.
  callResult Call(std::string_view tool, const std::string& arguments, PathRule rule) {
    std::string text = arguments;
    const std::pair<std::string, std::string> marks[] = {{"@IN", project_.path()},
                                                         {"@OUT", outside_.path()}};
    for (const auto& [mark, path] : marks) {
      // Replaces until no mark is left, which ends only as long as the path put in does not
      // contain the mark itself.
      for (size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), path);
      }
    }
    return callTool(server_, tool, JsonValue::parse(text), "", rule);
  }

  TempDir project_;
  TempDir outside_;
  // Reads project_ while it is being initialised, so it has to be declared after it.
  ScopedEnv root_{"KESTRIN_PROJECT_ROOT", project_.path()};
  std::mutex mu_;
  std::vector<std::vector<std::string>> ran_;
  // Declared last and so destroyed first: its entry writes to mu_ and ran_ through the captured
  // fixture.
  mcpServer server_;
};

TEST_F(McpConfineTest, HttpCallsStayInsideTheProject) {
  struct Case {
    std::string_view tool;
    std::string arguments;
    std::string_view refused;  // what the refusal names; "" when the call runs
  };
  // The path is judged by where it leads: @IN/../x.txt climbs out by its dots and docs/escape
  // through the link. File flags inside args are found with one dash or two, and with the value
  // after a space or an equals sign. Setting allow-outside does not lift the rule. A body of "-"
  // is text, not a file. For init, dir is taken relative to the project, so ../../elsewhere leaves
  // it while an absolute @OUT ends up beneath it.
  const Case cases[] = {
      {"kestrin_remember", R"({"body-file":"@IN/docs/note.md","args":"t"})", ""},
      {"kestrin_remember", R"({"body-file":"@OUT/secret.txt","args":"t"})", "--body-file"},
      {"kestrin_remember", R"({"body-file":"@IN/../x.txt"})", "--body-file"},
      {"kestrin_remember", R"({"body-file":"@IN/docs/escape/x.txt"})", "--body-file"},
      {"kestrin_remember", R"({"args":"t --body-file @OUT/secret.txt"})", "--body-file"},
      {"kestrin_remember", R"({"args":"t -body-file=@OUT/secret.txt"})", "--body-file"},
      {"kestrin_remember", R"({"body":"-","args":"t"})", ""},
      {"kestrin_export", R"({"out":"@IN/dump.json"})", ""},
      {"kestrin_export", R"({"out":"@OUT/dump.json"})", "--out"},
      {"kestrin_export", R"({"out":"@OUT/dump.json","allow-outside":true})", "--out"},
      {"kestrin_snapshot", R"({"args":"--allow-outside --out @OUT/snap.md"})", "--out"},
      {"kestrin_prune", R"({"backup":"@OUT/b.json"})", "--backup"},
      {"kestrin_import", R"({"args":"@IN/dump.json"})", ""},
      {"kestrin_import", R"({"args":"@OUT/dump.json"})", "the file to import"},
      {"kestrin_absorb", R"({"args":"@OUT/kestrin.db"})", "the file to absorb"},
      {"kestrin_init", R"({"args":"@IN"})", ""},
      {"kestrin_init", R"({"args":"@OUT"})", "the project directory"},
      {"kestrin_init", R"({"args":"@IN","dir":"../../elsewhere"})", "--dir"},
      {"kestrin_init", R"({"args":"@IN","dir":"@OUT"})", ""},     // joined under the project
      {"kestrin_stats", R"({"args":"@OUT/anything"})", ""},       // a word that is no file
      {"kestrin_remember", R"({"args":"t --nope @OUT/x"})", ""},  // fails on the flag itself
  };
  for (const Case& c : cases) {
    // All cases share one fixture, so the record of the case before has to go or the counts below
    // would add up.
    ran_.clear();
    callResult result = Call(c.tool, c.arguments, PathRule::kInsideProject);
    if (c.refused.empty()) {
      EXPECT_FALSE(result.is_error) << c.arguments << ": " << result.text;
      EXPECT_EQ(ran_.size(), 1u) << c.arguments;
      continue;
    }
    EXPECT_TRUE(result.is_error) << c.arguments;
    // The added space makes the whole name match, so "--out" is not satisfied by a longer flag
    // that begins the same way.
    EXPECT_TRUE(result.text.starts_with(std::string(c.refused) + " ")) << result.text;
    // The refusal shows the project with links resolved, so the expected path is made canonical as
    // well; a temporary directory may itself be reached through a link.
    EXPECT_NE(result.text.find("outside the project (" +
                               std::filesystem::canonical(project_.path()).string() + ")"),
              std::string::npos)
        << result.text;
    // An error alone is not enough: the refusal has to come before the command starts, so the
    // entry must not have seen the call.
    EXPECT_TRUE(ran_.empty()) << c.arguments;
  }
}

TEST_F(McpConfineTest, RelativePathsResolveAgainstTheWorkingDirectory) {
  // The server's working directory is not the project here, so a relative
  // file is outside it; that is where the command would have read it.
  ASSERT_FALSE(std::filesystem::current_path().string().starts_with(project_.path()));
  callResult result =
      Call("kestrin_remember", R"({"body-file":"notes.md","args":"t"})", PathRule::kInsideProject);
  EXPECT_TRUE(result.is_error) << result.text;
  EXPECT_TRUE(ran_.empty());
}

TEST_F(McpConfineTest, StdioCallsKeepTheCommandLineRules) {
  for (std::string arguments :
       {R"({"body-file":"@OUT/secret.txt"})", R"({"args":"t --body-file @OUT/secret.txt"})"}) {
    callResult result = Call("kestrin_remember", arguments, PathRule::kCommandLine);
    EXPECT_FALSE(result.is_error) << result.text;
  }
  // No allow-outside is given, yet the call is passed on to the entry, because with kCommandLine
  // the project check is not applied here.
  callResult result = Call("kestrin_export", R"({"out":"@OUT/d.json"})", PathRule::kCommandLine);
  EXPECT_FALSE(result.is_error) << result.text;
  // Two remember calls and one export. The fixture is new for each test, so nothing else is
  // counted.
  EXPECT_EQ(ran_.size(), 3u);
}

}  // namespace
}  // namespace dovrel
