/*
 * Runs runFor and runWith over a small table of fake commands and checks what reached the
 * operation, what was printed and whether a database file appeared. The fakes write what they
 * received into one static record, which the fixture clears before each test. Most tests go
 * through the fixture's Run, while those that probe call runWith directly with a FlagSet of their
 * own.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/paths.h"
#include "cli/args.h"
#include "support.h"

namespace dovrel {
namespace {

// What the fake commands saw, for the test to inspect.
struct Seen {
  std::vector<std::string> words;
  bool json = false;
  int64_t n = 0;
  std::string scope;
  bool ran = false;
  bool had_store = false;
  int64_t id = 0;
};
// Static because the fakes are bound as template arguments of BindCommand and have no test object
// to write to.
Seen& seen() {
  static Seen s;
  return s;
}

// The `json` member makes BindCommand copy the merged switch in here before the run; IdArgs has
// none and is skipped.
struct EchoArgs {
  int64_t n = 0;
  std::string scope;
  bool json = false;
};
void EchoFlags(FlagSet& flags, EchoArgs& args) {
  flags.Int("n", &args.n, 10, "how many");
  flags.String("scope", &args.scope, "", "where");
}
Status EchoRun(EchoArgs& args, CommandCall& call) {
  // Positional, so the order must follow the fields of Seen. It replaces the whole record, which
  // lets one test run echo repeatedly without stale values.
  seen() = {call.words, args.json, args.n, args.scope, true, call.store != nullptr, 0};
  call.out << "echo\n";
  return Ok();
}

struct IdArgs {
  int64_t id = 0;
};
Status IdPrepare(IdArgs& args, CommandCall& call) {
  ASSIGN_OR_RETURN(args.id, argID(call.words));
  return Ok();
}
Status IdRun(IdArgs& args, CommandCall& call) {
  seen().ran = true;
  seen().id = args.id;
  seen().had_store = call.store != nullptr;
  return Ok();
}

// "echo" and "free" share one binding and differ only in StoreUse, so a difference in had_store
// can come only from the row. The front-end rows have no bind function to call.
constexpr CommandRow kTable[] = {
    {"echo",
     "repeat what it was given",
     StoreUse::kOpen,
     BindCommand<EchoArgs, EchoFlags, NoPrepare<EchoArgs>, EchoRun>,
     {}},
    {"free",
     "runs without a store",
     StoreUse::kNone,
     BindCommand<EchoArgs, EchoFlags, NoPrepare<EchoArgs>, EchoRun>,
     {}},
    {"get",
     "one by id",
     StoreUse::kOpen,
     BindCommand<IdArgs, NoFlags<IdArgs>, IdPrepare, IdRun>,
     {}},
    {"version", "print the version", StoreUse::kFrontEnd, nullptr, {}},
    {"help", "show full command surface", StoreUse::kFrontEnd, nullptr, {}},
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen() = {};
    inv_.ctx.vars["KESTRIN_HOME"] = dir_ / "kestrin";
    inv_.ctx.warnings = WarningSink(&err_);
    inv_.out = &out_;
  }

  // Clears the output and the warnings but not seen(), so a check that a command did not run must
  // come before any successful run in the same test.
  Status Run(std::vector<std::string> args) {
    out_.str("");
    err_.clear();
    inv_.args = std::move(args);
    return runFor(kTable, inv_);
  }
  // Looks at the disk, so it stays true for the rest of a test once a run has created the file.
  bool StoreCreated() const { return PathExists(dir_ / "kestrin/kestrin.db"); }

  testkit::TempDir dir_;
  Invocation inv_;
  std::ostringstream out_;
  std::string err_;
};

TEST_F(DispatchTest, FlagsAndWordsInterleave) {
  ASSERT_TRUE(Run({"echo", "--n", "3", "deploy", "key", "--scope", "infra"}));
  EXPECT_EQ(seen().words, (std::vector<std::string>{"deploy", "key"}));
  EXPECT_EQ(seen().n, 3);
  EXPECT_EQ(seen().scope, "infra");
  EXPECT_TRUE(seen().had_store);
  EXPECT_TRUE(StoreCreated());
  EXPECT_EQ(out_.str(), "echo\n");
}

TEST_F(DispatchTest, DoubleDashMakesOnlyTheNextWordPositional) {
  // FlagSet::Parse drops "--" and stops, leaving "-x" as the first word. Parsing then resumes:
  // "--n=4" is a flag again, and "-" is a word because it is shorter than two characters.
  ASSERT_TRUE(Run({"echo", "--", "-x", "--n=4", "-"}));
  EXPECT_EQ(seen().words, (std::vector<std::string>{"-x", "-"}));
  EXPECT_EQ(seen().n, 4);

  Status s = Run({"echo", "--", "-x", "-y"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "flag provided but not defined: -y");
}

TEST_F(DispatchTest, GlobalJsonMergesWithTheCommandsOwn) {
  // A boolean switch never takes the next word as its value, so "5" stays positional after
  // "--json". In the last case the command's own "--json=false" does not undo the global switch.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--json", "echo", "5"},
                                             {"echo", "5", "--json"},
                                             {"echo", "--json", "5"},
                                             {"-json", "--json", "echo", "5"},
                                             {"--json", "echo", "--json=false", "5"}}) {
    ASSERT_TRUE(Run(args));
    EXPECT_TRUE(seen().json) << args[0] << " " << args[1];
    EXPECT_EQ(seen().words, std::vector<std::string>{"5"});
  }
  ASSERT_TRUE(Run({"echo", "5"}));
  EXPECT_FALSE(seen().json);
}

TEST_F(DispatchTest, ParseErrorsStopBeforeTheStoreOpens) {
  Status s = Run({"echo", "5", "--nope", "3"});
  ASSERT_FALSE(s);
  // The message shows one dash however many were typed.
  EXPECT_EQ(s.error().message(), "flag provided but not defined: -nope");
  EXPECT_TRUE(out_.str().starts_with("flag provided but not defined: -nope\nUsage of echo:\n"));
  EXPECT_FALSE(seen().ran);
  EXPECT_FALSE(StoreCreated());
}

TEST_F(DispatchTest, PrepareRunsBeforeTheStoreOpens) {
  // The refused id goes first, since the later successful call opens the store.
  Status s = Run({"get", "abc"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "\"abc\" is not a memory id");
  EXPECT_FALSE(StoreCreated());

  ASSERT_TRUE(Run({"get", "#7", "8"}));
  EXPECT_EQ(seen().id, 7);
  EXPECT_TRUE(seen().had_store);
}

TEST_F(DispatchTest, CommandsWithoutAStoreNeverOpenOne) {
  ASSERT_TRUE(Run({"free", "x"}));
  EXPECT_TRUE(seen().ran);
  EXPECT_FALSE(seen().had_store);
  EXPECT_FALSE(StoreCreated());
}

TEST_F(DispatchTest, UnknownWordsIncludingFrontEndOnesInRunWith) {
  Status s = Run({"-help"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("unknown command \"-help\"\n\ndovrel <command>"));
  // help and version have no branch of their own in runWith.
  for (const char* word : {"help", "version", "Echo"}) {
    // With a null output the flag set discards its listings.
    FlagSet flags(word, nullptr);
    Status probe = runWith(kTable, word, {}, inv_, flags, Probe::kOn, false);
    ASSERT_FALSE(probe);
    // A caller must be able to tell an unknown word from a probed command, even in probe mode.
    EXPECT_FALSE(probe.error().Is(ErrorCode::kProbe));
    EXPECT_TRUE(probe.error().message().starts_with("unknown command")) << word;
  }
}

TEST_F(DispatchTest, ProbeRegistersFlagsAndDoesNothingElse) {
  FlagSet flags("echo", nullptr);
  Status s = runWith(kTable, "echo", {}, inv_, flags, Probe::kOn, false);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrorCode::kProbe));
  EXPECT_EQ(s.error().message(), "probe");
  std::vector<std::string> names;
  for (const Flag* f : flags.Flags()) names.emplace_back(f->name);
  // Flags() sorts by name, so this is not registration order.
  EXPECT_EQ(names, (std::vector<std::string>{"json", "n", "scope"}));
  EXPECT_EQ(flags.Lookup("n")->default_text, "10");
  EXPECT_FALSE(seen().ran);
  EXPECT_FALSE(StoreCreated());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(DispatchTest, HelpRequestWritesTheListingAndFails) {
  Status s = Run({"echo", "-h"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrorCode::kHelpRequested));
  EXPECT_EQ(s.error().message(), "flag: help requested");
  // Exact, because a help request writes the listing without the message line that parse errors
  // put first. Only "n" shows a default, as "false" and the empty string are the zero texts of
  // their kinds.
  EXPECT_EQ(out_.str(),
            "Usage of echo:\n"
            "  -json\n    \tmachine-readable JSON output\n"
            "  -n int\n    \thow many (default 10)\n"
            "  -scope string\n    \twhere\n");
}

TEST_F(DispatchTest, UsageListsTheTable) {
  ASSERT_TRUE(Run({}));
  EXPECT_EQ(out_.str(),
            "dovrel <command> [options]\n\n"
            "  echo       repeat what it was given\n"
            "  free       runs without a store\n"
            "  get        one by id\n"
            "  version    print the version\n"
            "  help       show full command surface\n"
            "\nGlobal: --json on any command. KESTRIN_DB, KESTRIN_PROJECT, KESTRIN_GLOBAL_DB and\n"
            "CLAUDE_CONFIG_DIR override paths and identity.\n");
}

}  // namespace
}  // namespace dovrel
