/*
 * Tests init's edits to a project directory: vetting the home name, adding ignore entries and
 * wiring hook commands into the agent's settings. The name check comes first because the name ends
 * up inside a shell command and in the ignore patterns. Both fixtures give each test its own
 * temporary directory, run the real function there and compare the resulting file byte for byte,
 * so a change in layout or wording fails here. Running a step twice must leave the file as the
 * first run made it.
 */
#include "session/init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "init_settings.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::kBothHooks;
using testkit::Slurp;
using testkit::TempDir;
using testkit::WriteFile;

// Gives 0 when the path can't be read, so a missing file fails a comparison with 0644 instead of
// passing by accident. The mask drops the file type bits that stat puts in the same field.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// --- the home name ---

TEST(InitHomeName, RefusesNamesThatCouldChangeTheHookCommand) {
  // Quotes, $, backquotes and backslashes keep a special meaning inside the double quotes of the
  // hook command, and a line break would split it. A ".." component is refused even where the path
  // stays inside the project: "a/../b" is just "b", yet fails.
  const char* refused[] = {
      "kes\"trin",         "$(touch x)",     "${HOME}",      "kes`id`trin", "kes\\trin",
      "kestrin\nrm -rf .", "kestrin\r",      "/abs/kestrin", "/",           "..",
      "../kestrin",        "tools/../../up", "tools/..",     "a/../b",
  };
  for (const char* name : refused) {
    Status status = checkHomeName(name);
    // ASSERT stops the test here, because the next check reads error(), which an accepted name
    // would not have.
    ASSERT_FALSE(status) << Repr(name);
    EXPECT_EQ(status.error().message(),
              "invalid --dir " + Repr(name) +
                  ": it goes into the hook commands, so it must be a relative path inside the "
                  "project, without quotes, $, backquotes, backslashes or line breaks");
  }
}

TEST(InitHomeName, AcceptsOrdinaryRelativeNames) {
  // Two dots count only as a whole component, so "..kestrin" and "kestrin.." pass. A blank, a
  // single quote and a tilde are plain characters inside double quotes.
  for (const char* name : {"kestrin", ".kestrin", "tools/kestrin", "my kestrin", "kestrin-2",
                           "..kestrin", "kestrin..", "a.b/c", "it's", "~kestrin"}) {
    EXPECT_TRUE(checkHomeName(name)) << Repr(name);
  }
}

// --- .gitignore ---

class InitIgnore : public ::testing::Test {
 protected:
  std::string path() const { return dir_ / ".gitignore"; }
  TempDir dir_;
};

// The leading line feed makes the blank line that sets the block off from earlier entries; in a
// new file it is simply the first byte.
constexpr char kBlock[] =
    "\n# the kestrin is every memory in cleartext\nkestrin/kestrin.db\nkestrin/kestrin.db-*\n"
    "kestrin/kestrin-*.json\n";

TEST_F(InitIgnore, CreatesTheFileWithTheBlock) {
  Result<std::string> added = ensureIgnored(dir_.path(), "kestrin");
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, ".gitignore entry for kestrin/kestrin.db");
  EXPECT_EQ(Slurp(path()), kBlock);
  EXPECT_EQ(ModeOf(path()), 0644u);
}

TEST_F(InitIgnore, AppendsAfterWhatIsThereAddingAMissingLineFeed) {
  // Only a missing final line feed is added, and nothing is trimmed. "build/" becomes "build/\n"
  // and the block's own line feed then gives one blank line, while "build/\n\n" ends up with two.
  struct Case {
    const char* before;
    const char* after_prefix;
  } cases[] = {
      {"build/", "build/\n"},
      {"build/\n", "build/\n"},
      {"build/\n\n", "build/\n\n"},
  };
  for (const Case& c : cases) {
    // Rewriting the file each round matters: the block left by the previous round would count as
    // already listed.
    WriteFile(path(), c.before);
    ASSERT_TRUE(ensureIgnored(dir_.path(), "kestrin"));
    EXPECT_EQ(Slurp(path()), std::string(c.after_prefix) + kBlock) << Repr(c.before);
  }
}

TEST_F(InitIgnore, AnEntryAlreadyListedIsLeftAlone) {
  // The samples cover an entry without a final line feed, one with blanks and a tab around it, and
  // one in a file with CRLF line ends. All must match, so lines are compared without surrounding
  // white space.
  for (const char* content : {"kestrin/kestrin.db", "node_modules\n  kestrin/kestrin.db \t\n",
                              "a\r\nkestrin/kestrin.db\r\nb\r\n"}) {
    WriteFile(path(), content);
    Result<std::string> added = ensureIgnored(dir_.path(), "kestrin");
    ASSERT_TRUE(added);
    // An empty string means success with nothing to report, which is different from an error
    // result.
    EXPECT_EQ(*added, "") << Repr(content);
    EXPECT_EQ(Slurp(path()), content);
  }
}

TEST_F(InitIgnore, OnlyTheExactEntryOnALineOfItsOwnCounts) {
  // Near misses: a comment, a longer pattern, the same path with a leading slash, and another
  // directory. A search for the entry as a substring would wrongly accept the first three.
  const std::string before =
      "# kestrin/kestrin.db\nkestrin/kestrin.db-*\n/kestrin/kestrin.db\nother/kestrin.db\n";
  WriteFile(path(), before);
  ASSERT_TRUE(ensureIgnored(dir_.path(), "kestrin"));
  EXPECT_EQ(Slurp(path()), before + kBlock);
}

TEST_F(InitIgnore, NestedHomeNameUsesForwardSlashes) {
  Result<std::string> added = ensureIgnored(dir_.path(), "tools/kestrin");
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, ".gitignore entry for tools/kestrin/kestrin.db");
  EXPECT_EQ(Slurp(path()),
            "\n# the kestrin is every memory in cleartext\ntools/kestrin/kestrin.db\n"
            "tools/kestrin/kestrin.db-*\ntools/kestrin/kestrin-*.json\n");
}

TEST_F(InitIgnore, AnUnreadableFileIsAnError) {
  std::filesystem::create_directory(path());  // a directory where the file should be
  EXPECT_FALSE(ensureIgnored(dir_.path(), "kestrin"));
}

// --- agent settings ---

class InitHooks : public ::testing::Test {
 protected:
  std::string settings() const { return dir_ / ".claude/settings.json"; }
  // Tests that don't call this start without a .claude directory, so wireHooks has to create it.
  void WriteSettings(const std::string& content) {
    std::filesystem::create_directories(dir_ / ".claude");
    WriteFile(settings(), content);
  }
  // Uses EXPECT because gtest's ASSERT needs a function that returns void. On failure the caller
  // gets one "<error>" note instead of reading a value that isn't there.
  std::vector<std::string> Wire(PromptHook prompt = PromptHook::kWire,
                                const std::string& home = "kestrin") {
    Result<std::vector<std::string>> notes =
        wireHooks(testkit::SandboxContext(), dir_.path(), home, prompt);
    EXPECT_TRUE(notes) << notes.error().message();
    return notes.value_or(std::vector<std::string>{"<error>"});
  }
  TempDir dir_;
};

// The variable stays unexpanded in the settings file; the shell fills it in when the hook runs.
// The quotes keep a project path with blanks in one word.
const char kBrief[] = R"(KESTRIN_HOME="$CLAUDE_PROJECT_DIR/kestrin" dovrel brief)";
const char kRecall[] = R"(KESTRIN_HOME="$CLAUDE_PROJECT_DIR/kestrin" dovrel hook-recall)";

TEST_F(InitHooks, CommandLinesNameTheHomeInsideTheProject) {
  EXPECT_EQ(briefCommand("kestrin"), kBrief);
  EXPECT_EQ(hookRecallCommand("kestrin"), kRecall);
  EXPECT_EQ(briefCommand("my kestrin"),
            R"(KESTRIN_HOME="$CLAUDE_PROJECT_DIR/my kestrin" dovrel brief)");
}

TEST_F(InitHooks, NewFileGetsBothHooks) {
  EXPECT_EQ(Wire(), (std::vector<std::string>{std::string("SessionStart hook -> ") + kBrief,
                                              std::string("UserPromptSubmit hook -> ") + kRecall}));
  EXPECT_EQ(Slurp(settings()), kBothHooks);
  EXPECT_EQ(ModeOf(dir_ / ".claude"), 0755u);
  EXPECT_EQ(ModeOf(settings()), 0644u);
  // No temporary sibling may remain once the settings are written.
  EXPECT_FALSE(std::filesystem::exists(settings() + ".tmp"));
}

TEST_F(InitHooks, HooksAlreadyThereAreNotAddedOrRewritten) {
  // Same commands with stray blanks and in an unsorted, compact file: they
  // count as present, so the file keeps its own layout.
  const std::string compact =
      R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":)"
      R"("  KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel hook-recall\n"}]}],)"
      R"("SessionStart":[{"hooks":[{"command":)"
      R"("\tKESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel brief"}]}]}})";
  WriteSettings(compact);
  // The match is on the decoded command with outer white space trimmed. The SessionStart entry has
  // no "type" and neither entry has a matcher, so those fields play no part in it.
  EXPECT_TRUE(Wire().empty());
  EXPECT_EQ(Slurp(settings()), compact);
}

TEST_F(InitHooks, PromptHookCanBeSkippedAndAddedLater) {
  EXPECT_EQ(Wire(PromptHook::kSkip),
            std::vector<std::string>{std::string("SessionStart hook -> ") + kBrief});
  EXPECT_EQ(Slurp(settings()).find("hook-recall"), std::string::npos);
  // SessionStart is already wired, so only the new hook is reported, and the file ends up the same
  // as if both had been added at once.
  EXPECT_EQ(Wire(PromptHook::kWire),
            std::vector<std::string>{std::string("UserPromptSubmit hook -> ") + kRecall});
  EXPECT_EQ(Slurp(settings()), kBothHooks);
}

// A value of the wrong type can't hold hooks, so it gives way to a fresh one and the result equals
// that of a new file.
TEST_F(InitHooks, ForeignShapesUnderHooksAreReplacedOrPassedOver) {
  struct Case {
    const char* name;
    const char* before;
  } cases[] = {
      {"hooks not an object", R"({"hooks": 5})"},
      {"hooks null", R"({"hooks": null})"},
      {"events not arrays", R"({"hooks": {"SessionStart": {}, "UserPromptSubmit": "x"}})"},
  };
  for (const Case& c : cases) {
    WriteSettings(c.before);
    EXPECT_EQ(Wire().size(), 2u) << c.name;
    EXPECT_EQ(Slurp(settings()), kBothHooks) << c.name;
  }
}

// Pins the rewritten layout: keys sorted at every level, two-blank indents, é kept as an escape,
// and <, & and > left plain. Odd array elements stay in place, and the new hook goes last as its
// own entry instead of joining the existing "startup" one.
TEST_F(InitHooks, EverythingElseInTheFileSurvives) {
  WriteSettings(R"js({
    "permissions": {"allow": ["Bash(make:*)"], "deny": []},
    "env": {"NAME": "Caf\u00e9 <&>"},
    "cleanupPeriodDays": 30,
    "ratio": 0.5,
    "hooks": {
      "SessionStart": [
        "odd",
        {"matcher": "startup", "hooks": [{"type": "command", "command": "echo hi"}, 7]}
      ],
      "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}]}]
    }
  })js");
  EXPECT_EQ(Wire(PromptHook::kSkip).size(), 1u);
  EXPECT_EQ(Slurp(settings()), R"js({
  "cleanupPeriodDays": 30,
  "env": {
    "NAME": "Caf\u00e9 <&>"
  },
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "lint",
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ],
    "SessionStart": [
      "odd",
      {
        "hooks": [
          {
            "command": "echo hi",
            "type": "command"
          },
          7
        ],
        "matcher": "startup"
      },
      {
        "hooks": [
          {
            "command": "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel brief",
            "type": "command"
          }
        ],
        "matcher": "startup|resume|clear|compact"
      }
    ]
  },
  "permissions": {
    "allow": [
      "Bash(make:*)"
    ],
    "deny": []
  },
  "ratio": 0.5
}
)js");
}

// Hooks are told apart by the whole command, so a second home adds to the first one's hooks and
// does not replace them.
TEST_F(InitHooks, AnotherHomeGetsASecondPair) {
  ASSERT_EQ(Wire().size(), 2u);
  EXPECT_EQ(
      Wire(PromptHook::kWire, "tools/kestrin"),
      (std::vector<std::string>{
          R"(SessionStart hook -> KESTRIN_HOME="$CLAUDE_PROJECT_DIR/tools/kestrin" dovrel brief)",
          R"(UserPromptSubmit hook -> KESTRIN_HOME="$CLAUDE_PROJECT_DIR/tools/kestrin" dovrel hook-recall)"}));
  // The searches below contain \" because the file holds the commands in JSON-escaped form.
  const std::string text = Slurp(settings());
  EXPECT_NE(text.find(R"(/kestrin\" dovrel brief)"), std::string::npos);
  EXPECT_NE(text.find(R"(/tools/kestrin\" dovrel brief)"), std::string::npos);
}

TEST_F(InitHooks, AFileThatIsNoJsonObjectIsLeftUntouched) {
  for (const char* content :
       {"[]", "[{\"hooks\": {}}]", "null", "\"text\"", "42", "{\"hooks\": ", "", "{} {}"}) {
    WriteSettings(content);
    ::testing::internal::CaptureStderr();
    // Wire also checks that the call succeeded: unusable settings lead to a warning and no notes,
    // not an error. Valid JSON of another type, cut-off text, an empty file and trailing data are
    // all treated alike.
    EXPECT_TRUE(Wire().empty()) << Repr(content);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[kestrin] " + settings() +
                  " exists but is not readable JSON: leaving it untouched. Add the hooks by hand, "
                  "or move it aside and re-run init.\n");
    EXPECT_EQ(Slurp(settings()), content);
    EXPECT_FALSE(std::filesystem::exists(settings() + ".tmp"));
  }
}

TEST_F(InitHooks, AnUnwritableDirectoryIsAnError) {
  // A file named .claude blocks the directory the settings belong in.
  WriteFile(dir_ / ".claude", "");
  // Calls wireHooks directly, since Wire would record the expected error as a test failure.
  EXPECT_FALSE(wireHooks(testkit::SandboxContext(), dir_.path(), "kestrin", PromptHook::kWire));
}

}  // namespace
}  // namespace dovrel
