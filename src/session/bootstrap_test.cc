#include "session/bootstrap.h"

#include <gtest/gtest.h>

#include <string>

namespace dovrel {
namespace {

TEST(BootstrapFolderName, EveryCharacterButAsciiLettersAndDigitsBecomesAHyphen) {
  struct Case {
    std::string root;
    std::string folder;
  } cases[] = {
      {"/work/my.app", "-work-my-app"},
      {"/home/u/my_proj v2", "-home-u-my-proj-v2"},
      {"/Users/Ann/Repo42", "-Users-Ann-Repo42"},  // case is kept
      {"C:\\work\\shop", "C--work-shop"},
      // One hyphen per character, not per byte...
      {"/srv/Caf\u00e9", "-srv-Caf-"},
      {"/srv/\u03b1\u03b2", "-srv---"},
      // ...but two for a character outside the Basic Multilingual Plane,
      // which the agent sees as a surrogate pair.
      {"/x/\U0001F600", "-x---"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agentFolderName(c.root), c.folder) << c.root;
  }
}

}  // namespace
}  // namespace dovrel
