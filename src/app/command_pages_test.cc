// The help pages of the real command table: one per command, every flag
// described, the positional words named, and the -h listing untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "app/commands.h"
#include "base/version.h"
#include "cli/dispatch.h"
#include "cli/help_page.h"
#include "cli/usage.h"
#include "support.h"

namespace dovrel {
namespace {

// Plain substring search in which case and every space count. An empty part would match any text,
// so a search for a flag's description proves something only together with the check that the
// description is not empty.
bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The positional words each command takes, as its usage forms must name
// them (from the command index: ids, sub-commands, required words).
const std::map<std::string_view, std::vector<std::string_view>>& PositionalWords() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // entries are fragments to be found anywhere on the page: some hold only the placeholder, others
  // the command word too, which also ties the placeholder to its sub-command.
  static const std::map<std::string_view, std::vector<std::string_view>> words = {
      {"remember", {"<title words>"}},
      {"recall", {"<query words>"}},
      {"get", {"dovrel get <id>"}},
      {"update", {"dovrel update <id>"}},
      {"prefer", {"<the rule in their words>"}},
      {"verify", {"dovrel verify <id>"}},
      {"forget", {"dovrel forget <id>"}},
      {"log", {"<summary words>"}},
      {"events", {"<search words>"}},
      {"lead",
       {"dovrel lead [list]", "lead add <name words>", "lead show <id>", "lead update <id>"}},
      {"measure",
       {"dovrel measure [list]", "measure add <key> <value>", "measure series <key>",
        "measure limit <key>", "measure forget <id>"}},
      {"promote", {"dovrel promote <id>"}},
      {"scope", {"scope [list]", "scope add <name>", "scope rm <name>"}},
      {"kind", {"kind [list]", "kind add <name>", "kind rm <name>"}},
      {"axiom", {"axiom [list]", "axiom add <text>", "axiom rm <id>"}},
      {"standard", {"standard [list]", "standard add <text>", "standard rm <id>"}},
      {"describe", {"<summary words>"}},
      {"publish", {"dovrel publish <id>"}},
      {"note", {"note <project> <body words>"}},
      {"relabel", {"relabel <old label>"}},
      {"absorb", {"absorb <path to kestrin.db>"}},
      {"context", {"context [list]", "context set <key> <value words>", "context rm <key>"}},
      {"import", {"import <file>"}},
      {"restore", {"restore <history-id>"}},
      {"release", {"release <version>"}},
      {"init", {"init [<project directory>]"}},
      {"help", {"help [<command>]"}},
  };
  return words;
}

// Walks the whole table. The ASSERT lines end the test at the first command without a page or flag
// list, because the lines after them dereference those results; the EXPECT lines report and go on,
// so one run can show several outdated pages.
TEST(CommandPages, EveryCommandHasAFullPage) {
  for (const CommandRow& row : Commands()) {
    const std::string word(row.word);
    ASSERT_NE(row.page, nullptr) << word;
    Result<std::string> page = CommandHelpPage(Commands(), word);
    ASSERT_TRUE(page) << word << ": " << page.error().message();
    // The heading takes its text from the summary in the command table, not from the page's own
    // description, so the two texts can be edited independently.
    EXPECT_TRUE(page->starts_with(fmt::format("dovrel {}: {}\n", row.word, row.summary))) << *page;
    EXPECT_FALSE(row.page->about.empty()) << word;
    // The line break and the two spaces pin the first form directly under the heading; a mention
    // of the command among the examples would not satisfy this.
    EXPECT_TRUE(Has(*page, "\nUsage:\n  dovrel " + word)) << *page;
    EXPECT_FALSE(row.page->examples.empty()) << word;
    EXPECT_TRUE(Has(*page, "\nExamples:\n")) << word;
    EXPECT_TRUE(Has(*page, "dovrel " + word)) << word;

    Result<std::vector<PageFlag>> flags = PageFlags(Commands(), word);
    ASSERT_TRUE(flags) << word;
    for (const PageFlag& flag : *flags) {
      EXPECT_FALSE(flag.text.empty()) << word << " --" << flag.name << " has no description";
      // A flag that takes a value is searched with its placeholder, as in "  --n <int>", and one
      // without a value by its name alone, as in "  --strict".
      EXPECT_TRUE(Has(*page, "  --" + flag.name + (flag.value.empty() ? "" : " " + flag.value)))
          << word << " --" << flag.name;
      EXPECT_TRUE(Has(*page, flag.text)) << word << " --" << flag.name;
    }
    // A note for a flag the command does not have is a page out of date.
    for (const FlagNote& note : row.page->flags) {
      // This is the reverse of the loop above, which starts from the registered flags. If
      // PruneFlags renamed "older-than" and kPruneFlags did not follow, the stale note would fail
      // here.
      EXPECT_TRUE(
          std::ranges::any_of(*flags, [&](const PageFlag& f) { return f.name == note.flag; }))
          << word << " describes --" << note.flag << ", which it does not have";
    }
    // A command without an entry, such as map, is passed over silently, so a new command with
    // positional words is checked only once it is added to PositionalWords.
    auto words = PositionalWords().find(row.word);
    if (words != PositionalWords().end()) {
      for (std::string_view form : words->second) {
        EXPECT_TRUE(Has(*page, form)) << word << " does not name " << form << ":\n" << *page;
      }
    }
  }
}

TEST(CommandPages, ShowDefaultsAndKinds) {
  Result<std::string> page = CommandHelpPage(Commands(), "recall");
  ASSERT_TRUE(page);
  // The spaces are part of the check: they bring the descriptions of --n, --strict and --ref to
  // the same column, although the names differ in length.
  EXPECT_TRUE(Has(*page, "  --n <int>               how many memories to show (default 8)\n"))
      << *page;
  // The line break straight after the text shows that a switch gets no default appended, unlike
  // --n above.
  EXPECT_TRUE(Has(*page, "  --strict                never browse on a miss\n")) << *page;
  page = CommandHelpPage(Commands(), "remember");
  ASSERT_TRUE(page);
  EXPECT_TRUE(Has(*page, "  --ref <text>...         a reference")) << *page;
  EXPECT_TRUE(Has(*page, "(default global)")) << *page;
}

// The pages add descriptions without touching what -h lists or what the
// MCP catalogue reads: the flags keep the help texts they register.
// Runs `args` in-process in the sandbox's context, the output into `out`.
Status RunInto(std::vector<std::string> args, std::ostringstream& out) {
  // Each call gets a new Invocation and sandbox context. The stream is passed by address, so it
  // has to outlive the run, and whatever was written stays readable after a failure.
  Invocation inv;
  inv.args = std::move(args);
  inv.ctx = testkit::SandboxContext();
  inv.out = &out;
  return runFor(Commands(), inv);
}

TEST(CommandPages, LeaveTheFlagListingAsItWas) {
  std::ostringstream out;
  Status s = RunInto({"forget", "-h"}, out);
  // Asking for -h prints the listing and still returns an error status, so a caller has to tell
  // this message from a real failure.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "flag: help requested");
  // The whole output is compared, so a page description leaking into the blank help lines of
  // -force or -reason would show up here.
  EXPECT_EQ(out.str(),
            "Usage of forget:\n"
            "  -force\n    \t\n"
            "  -json\n    \tmachine-readable JSON output\n"
            "  -reason string\n    \t\n");
}

class HelpWords : public ::testing::Test {
 protected:
  // Without a status pointer the run is expected to succeed, and a failure is reported with its
  // message. With one, the outcome is handed to the caller, who must check it; the output is
  // returned in both cases.
  std::string Run(std::vector<std::string> args, Status* status = nullptr) {
    std::ostringstream out;
    Status s = RunInto(std::move(args), out);
    if (status != nullptr)
      *status = s;
    else
      EXPECT_TRUE(s) << s.error().message();
    return out.str();
  }
};

TEST_F(HelpWords, HelpWithACommandPrintsItsPage) {
  const std::string page = *CommandHelpPage(Commands(), "restore");
  EXPECT_EQ(Run({"help", "restore"}), page);
  // Several words: the first counts.
  EXPECT_EQ(Run({"help", "restore", "recall"}), page);
  // The MCP help tool adds --json; it is not a command.
  EXPECT_EQ(Run({"help", "--json", "restore"}), page);
  // The switch may also stand before the command word without being taken for the command.
  EXPECT_EQ(Run({"--json", "help", "restore"}), page);
}

TEST_F(HelpWords, HelpAloneAndWithOnlyJsonStayAsTheyWere) {
  const std::string full = UsageText(Commands()) + "\n" + helpTail();
  EXPECT_EQ(Run({"help"}), full);
  EXPECT_EQ(Run({"help", "--json"}), full);
}

TEST_F(HelpWords, HelpForAnUnknownCommandFails) {
  // "-x" shows that a dashed word other than --json is looked up as a command name, and "Recall"
  // that the lookup is case-sensitive.
  for (std::string word : {"nope", "-x", "Recall"}) {
    Status s;
    // Nothing may reach the output stream: the usage text travels inside the error message
    // instead.
    EXPECT_EQ(Run({"help", word}, &s), "");
    ASSERT_FALSE(s) << word;
    EXPECT_EQ(s.error().message(), "unknown command \"" + word + "\"\n\n" + UsageText(Commands()));
  }
}

TEST_F(HelpWords, VersionSpellings) {
  // The two dashed spellings stand in the place of the command word and must give exactly the
  // output of the command itself.
  for (std::string word : {"version", "--version", "-V"}) {
    EXPECT_EQ(Run({word}), VersionLine()) << word;
  }
  // Only before the command: after it, -V is that command's flag.
  Status s;
  Run({"get", "-V"}, &s);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "flag provided but not defined: -V");
}

}  // namespace
}  // namespace dovrel
