/*
 * Checks the context types against small worlds built by hand: the clock, the warning buffer,
 * variable lookup and the table sharing of Environ. Only the last test and the wall clock readings
 * touch the real process.
 */
#include "base/context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace dovrel {
namespace {

// Cuts to whole seconds as Clock::Now does, so readings within one second compare equal.
int64_t WallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TEST(Clock, WallReadsTheRealClockAndFixedNeverMoves) {
  // The reading is bracketed by two others instead of compared with one, since a second may turn
  // between them.
  const int64_t before = WallSeconds();
  const int64_t now = Clock::Wall().Now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, WallSeconds());
  EXPECT_EQ(Clock::Fixed(1'700'000'000).Now(), 1'700'000'000);
}

TEST(WarningSink, ABufferCollectsPrefixedLines) {
  std::string text;
  WarningSink sink(&text);
  sink.Line("one");
  sink.Line("two");
  EXPECT_EQ(text, "[kestrin] one\n[kestrin] two\n");
}

TEST(CallContext, AnEmptyVariableCountsAsUnset) {
  CallContext ctx;
  ctx.vars = {{"SET", "x"}, {"EMPTY", ""}};
  EXPECT_EQ(ctx.Var("SET"), "x");
  EXPECT_EQ(ctx.Var("EMPTY"), std::nullopt);
  EXPECT_EQ(ctx.Var("MISSING"), std::nullopt);
}

TEST(CallContext, HomeComesFromTheContextNotTheProcess) {
  CallContext ctx;
  ctx.vars = {{"HOME", "/users/ann"}};
  EXPECT_EQ(ctx.UserHome(), "/users/ann");
}

// Copies share their table until one is changed; no change shows through
// another copy.
TEST(Environ, ACopyChangedIsChangedAlone) {
  Environ original = {{"A", "1"}, {"B", "2"}};
  Environ copy = original;
  // The first change gives `copy` its own table; the later ones work on that table. It loses B and
  // gains C, so its size is 2 again.
  copy["A"] = "changed";
  copy["C"] = "3";
  EXPECT_EQ(copy.erase("B"), 1u);
  EXPECT_EQ(copy.erase("missing"), 0u);
  // A is present, so emplace reports false and must leave "changed" in place, which is checked
  // below.
  EXPECT_FALSE(copy.emplace("A", "ignored"));
  EXPECT_EQ(original.find("A")->second, "1");
  EXPECT_NE(original.find("B"), original.end());
  EXPECT_EQ(original.find("C"), original.end());
  EXPECT_EQ(original.size(), 2u);
  EXPECT_EQ(copy.find("A")->second, "changed");
  EXPECT_EQ(copy.find("B"), copy.end());
  EXPECT_EQ(copy.size(), 2u);
  // The original changed after the copy: the copy keeps what it had.
  Environ later = original;
  // Here the original is the one that must split off, because `later` still shares its table.
  original["A"] = "again";
  EXPECT_EQ(later.find("A")->second, "1");
  // An empty environment reads as empty and takes variables.
  Environ none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_TRUE(none.emplace("X", "y"));
  EXPECT_EQ(none.find("X")->second, "y");
}

TEST(CallContext, TheProcessContextIsThisProcesssWorld) {
  setenv("DOVREL_CONTEXT_TEST", "seen", 1);
  const CallContext ctx = ProcessContext();
  // Removed before the lookup: the context must answer from its own copy of the environment.
  unsetenv("DOVREL_CONTEXT_TEST");
  EXPECT_EQ(ctx.Var("DOVREL_CONTEXT_TEST"), "seen");
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(ctx.cwd, cwd);
  free(cwd);
}

}  // namespace
}  // namespace dovrel
