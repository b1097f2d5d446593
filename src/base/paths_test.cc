/*
 * Pins down purely textual path handling: a table of inputs and expected results drives CleanPath,
 * and single expectations check that JoinPath and AbsPathFrom also return cleaned paths.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovrel {
namespace {

// Lexical clean-up, with the paths that are already clean (returned as they
// are) beside every way a path can need it.
TEST(CleanPath, RemovesEmptyDotAndDotDotComponents) {
  struct Case {
    std::string path, want;
  };
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"a", "a"},
      {"/a/b", "/a/b"},
      {"a/b/c", "a/b/c"},
      {"/a.b/.c/d..", "/a.b/.c/d.."},
      {"//a", "/a"},
      {"/a//b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"a/", "a"},
      {"./a", "a"},
      {"/a/./b", "/a/b"},
      {"/a/b/.", "/a/b"},
      {"/a/../b", "/b"},
      {"/a/b/..", "/a"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"..", ".."},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"a/..", "."},
      {"///", "/"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed path tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.path), c.want) << c.path;
}

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(JoinPath("/home/ann", "kestrin.json"), "/home/ann/kestrin.json");
  EXPECT_EQ(JoinPath("/home/ann/", "./x/../y"), "/home/ann/y");
  // An empty first part must not add a leading slash, which would turn the relative result into
  // "/a/b".
  EXPECT_EQ(JoinPath("", "a//b"), "a/b");
  EXPECT_EQ(JoinPath("/a", ""), "/a");
  EXPECT_EQ(AbsPathFrom("/work", "proj"), "/work/proj");
  // An absolute second argument replaces the base but is still cleaned.
  EXPECT_EQ(AbsPathFrom("/work", "/abs//p/"), "/abs/p");
}

}  // namespace
}  // namespace dovrel
