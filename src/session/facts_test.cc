/*
 * Pins the exact text contextLines makes from a facts record, with no store, clock or git run
 * behind it. Each test fills a flat Json object by hand, from LocalFacts or from an empty one,
 * changes a few keys and compares the rendered lines. Line order is part of what is checked,
 * because several tests index into the result: a warning about the remote, when there is one, sits
 * between the git and host lines and shifts what follows.
 */
#include "session/facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace dovrel {
namespace {

// Facts as a local invocation in a git tree gathers them.
Json LocalFacts() {
  Json facts = Json::Object();
  facts.Set("project", "shop");
  facts.Set("now", "2025-03-14 09:26:53 CET");
  facts.Set("weekday", "Friday");
  facts.Set("day_part", "morning");
  facts.Set("project_root", "/work/shop");
  facts.Set("db", "/work/shop/kestrin/kestrin.db");
  facts.Set("host", "box");
  facts.Set("user", "ann");
  facts.Set("platform", "Linux 6.1.0");
  facts.Set(std::string(kToolchainKey), "gcc 12.2.0");
  facts.Set("git_branch", "main");
  facts.Set("git_commit", "abc1234 fix the cart");
  facts.Set("git_committed", "2 hours ago");
  // Zero renders as "clean". "git_ahead" and "git_behind" stay unset, as in a tree without an
  // upstream.
  facts.Set("git_dirty_files", 0);
  return facts;
}

std::string Lines(const Json& facts) { return Join(contextLines(facts), "\n"); }

TEST(ContextLines, LocalInvocationInACleanTree) {
  EXPECT_EQ(Lines(LocalFacts()),
            "  now       2025-03-14 09:26:53 CET (Friday morning)\n"
            "  project   shop at /work/shop\n"
            "  git       main · abc1234 fix the cart (2 hours ago) · clean\n"
            "  host      ann@box · Linux 6.1.0 · gcc 12.2.0\n"
            "  kestrin   /work/shop/kestrin/kestrin.db");
}

TEST(ContextLines, GitStatusAndTheRemoteBranch) {
  const struct {
    int64_t dirty;
    std::optional<int64_t> ahead, behind;
    std::string git_line;
    std::string behind_line;  // "" when there is none
  } cases[] = {
      {3, std::nullopt, std::nullopt, "(2 hours ago) · 3 uncommitted", ""},
      {0, 2, 0, "(2 hours ago) · clean · 2 unpushed", ""},
      {1, 0, 1, "(2 hours ago) · 1 uncommitted",
       "            1 commit behind the remote: pull before you work, another session has been "
       "here"},
      {0, 1, 2, "(2 hours ago) · clean · 1 unpushed",
       "            2 commits behind the remote: pull before you work, another session has been "
       "here"},
  };
  for (const auto& c : cases) {
    Json facts = LocalFacts();
    facts.Set("git_dirty_files", c.dirty);
    // An absent count and a count of 0 print alike: with ahead 0 and behind 1 the git line ends at
    // "1 uncommitted", and only the warning follows.
    if (c.ahead) facts.Set("git_ahead", *c.ahead);
    if (c.behind) facts.Set("git_behind", *c.behind);
    std::vector<std::string> lines = contextLines(facts);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(lines[2].ends_with(c.git_line)) << lines[2];
    if (c.behind_line.empty()) {
      // With no warning the host line moves up to index 3, so finding it there proves none was
      // printed.
      EXPECT_TRUE(lines[3].starts_with("  host")) << lines[3];
    } else {
      EXPECT_EQ(lines[3], c.behind_line);
    }
  }
}

TEST(ContextLines, NoGitLineWithoutABranch) {
  Json facts = LocalFacts();
  // The commit, age and dirty count are still set; the empty branch alone drops the line.
  facts.Set("git_branch", "");
  EXPECT_EQ(Lines(facts).find("  git "), std::string::npos);
}

TEST(ContextLines, RemoteInvocationHasNoHostLine) {
  Json facts = Json::Object();
  facts.Set("project", "shop");
  facts.Set("now", "2025-03-14 22:00:00 CET");
  facts.Set("weekday", "Friday");
  facts.Set("day_part", "night");
  facts.Set("db", "/srv/kestrin.db");
  facts.Set("remote", true);
  facts.Set("last_session", "3d ago");
  EXPECT_EQ(Lines(facts),
            "  now       2025-03-14 22:00:00 CET (Friday night) · last session 3d ago\n"
            "  project   shop (served remotely; this kestrin is not on your machine)\n"
            "  note      the clock above is the SERVER's, and the git state of your working tree "
            "is yours to read, not the kestrin's\n"
            "  kestrin   /srv/kestrin.db");
}

TEST(ContextLines, ProjectEntriesLastInKeyOrderWithoutTheRoot) {
  Json facts = LocalFacts();
  facts.Set("project_stack", "C++ and SQLite");
  facts.Set("project_about", "a web shop");
  facts.Set("project_a_very_long_key", "x");
  std::vector<std::string> lines = contextLines(facts);
  // Five standard lines plus three entries: "project_root" shares the prefix but is not listed
  // again.
  ASSERT_EQ(lines.size(), 8u);
  // Labels are padded to ten characters; this one has fifteen, so a single space separates it from
  // its value.
  EXPECT_EQ(lines[5], "  a_very_long_key x");
  EXPECT_EQ(lines[6], "  about     a web shop");
  EXPECT_EQ(lines[7], "  stack     C++ and SQLite");
}

}  // namespace
}  // namespace dovrel
