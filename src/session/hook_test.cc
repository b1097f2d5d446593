#include "session/hook.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "memory/write.h"
#include "support.h"

namespace dovrel {
namespace {

TEST(PreferencePattern, StandingPreferencesInEnglishAndGreek) {
  const char* hits[] = {
      "I prefer tabs over spaces",
      "i would like shorter answers",
      "From now on run the linter first",
      "next time ask before pushing",
      "Please don't use emoji in commits",
      "do not ever add trailing summaries",
      "Never suggest a rewrite",
      "you should always run the tests",
      "you never ask before deleting",
      "stop adding comments everywhere",
      "our convention is snake_case",
      "Προτιμώ σύντομες απαντήσεις",
      "μην μου γράφεις τόσο πολλά",
      "Μη βάζεις σχόλια",
      "και μη ξεχνάς τα τεστ",
      "πάντα να τρέχεις τα τεστ",
      "ποτέ μη σβήνεις αρχεία",
      "Από Εδώ Και Πέρα γράφε στα αγγλικά",
      "από δω και μπρος θέλω tests",
      "σταμάτα να ρωτάς",
      "δεν μου αρέσει αυτό το στυλ",
      "θέλω να είναι σύντομο",
  };
  for (const char* text : hits) EXPECT_TRUE(ReadsLikePreference(text)) << text;
}

TEST(PreferencePattern, OneOffRequestsAreNotPreferences) {
  const char* misses[] = {
      "fix the failing test in cart.cc",
      "why does the build stop at the linker",  // "stop at" is no instruction
      "the API is never called twice",
      "Iprefer nothing",         // no word boundary
      "you usually add a test",  // not always/never
      "τρέξε τα τεστ τώρα",
      "ημη δοκιμή",  // "μη" inside a word
  };
  for (const char* text : misses) EXPECT_FALSE(ReadsLikePreference(text)) << text;
}

TEST(ContentWords, LongerThanThreeCharactersAfterNormalising) {
  EXPECT_EQ(contentWords("Never use CAFÉ tabs, ever: use spaces!"),
            (std::set<std::string>{"cafe", "ever", "never", "spaces", "tabs"}));
  EXPECT_EQ(contentWords("Θέλω σύντομες απαντήσεις"),
            (std::set<std::string>{"θελω", "συντομες", "απαντησεις"}));
  EXPECT_TRUE(contentWords("a bc def").empty());
}

TEST(DiscriminatingQuery, ARepeatedTermIsSearchedOnceOrAsOftenAsItOccurs) {
  testing::TempDir dir;
  Env env;
  env.here = dir.path();
  env.db_path = dir / "kestrin.db";
  env.global_db = dir / "spine.db";
  env.project = "app";
  Result<Store> store = Open(env);
  ASSERT_TRUE(store) << store.error().message();
  for (const char* title : {"Postgres version", "Redis host", "Cart totals", "Tax rounding"}) {
    RememberArgs a;
    a.title = title;
    std::ostringstream out;
    ASSERT_TRUE(Remember(*store, out, a));
  }
  const std::string prompt = "postgres or redis, postgres again";
  Result<std::string> each = discriminatingQuery(*store, prompt);
  Result<std::string> once = discriminatingQuery(*store, prompt, Repeats::kOnce);
  ASSERT_TRUE(each && once);
  EXPECT_EQ(*each, "postgres* OR redis* OR postgres*");
  EXPECT_EQ(*once, "postgres* OR redis*");
}

}  // namespace
}  // namespace dovrel
