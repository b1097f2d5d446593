#include "session/hook.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "memory/write.h"
#include "recall/score.h"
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
  testkit::TempDir dir;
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

// A store of the project "app": thirty unrelated notes, so that the words
// a prompt shares with the memories below are rare ones, and
//   a decision whose title is the words of a prompt,
//   a gotcha that has them only in its body,
//   a note that answers a prompt by its title,
//   a note of importance 2 that mentions a word once in a long body.
class HookHints : public ::testing::Test {
 protected:
  void SetUp() override {
    Env env;
    env.here = dir_.path();
    env.db_path = dir_ / "kestrin.db";
    env.global_db = dir_ / "spine.db";
    env.project = "app";
    auto opened = Open(env);
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    const char* topics[] = {"lunch menu", "parking permit", "holiday rota", "printer toner",
                            "office plants", "coffee machine"};
    for (int i = 0; i < 30; ++i) {
      Keep("note", fmt::format("Notes on the {} number {}", topics[i % 6], i),
           "Nothing to do with the code at all.");
    }
    Keep("decision", "Frobnicate widget", "");
    Keep("gotcha", "Renderer crash", "frobnicate the widget cache");
    Keep("note", "Backup schedule", "nightly at two");
    Keep("note", "Quarterly planning",
         "We met on the third floor to go over the plan for the next quarter, and someone asked "
         "where the kiosk went; nobody knew, so the plan moved on to budgets and hiring",
         2);
  }
  void TearDown() override {
    if (store_) store_->Close();
  }

  void Keep(const std::string& type, const std::string& title, const std::string& body,
            int64_t importance = 3) {
    RememberArgs a;
    a.type = type;
    a.title = title;
    a.body = body;
    a.importance = importance;
    a.allow_duplicate = true;
    std::ostringstream out;
    Status s = Remember(*store_, out, a);
    ASSERT_TRUE(s) << s.error().message();
    auto id = store_->db.QueryInt("SELECT id FROM memories WHERE title = ?", title);
    ASSERT_TRUE(id && *id);
    titles_[**id] = title;
  }

  // The titles of the hints the hook prints for `prompt`, in order.
  std::vector<std::string> Hints(const std::string& prompt) {
    HookRecallArgs a;
    a.no_clock = true;
    a.no_nudge = true;
    std::istringstream in(nlohmann::json({{"prompt", prompt}}).dump());
    std::ostringstream out;
    Status s = HookRecallAt(*store_, in, out, a, now_);
    EXPECT_TRUE(s) << s.error().message();
    std::vector<std::string> hints;
    static const std::regex kHint(R"(^  #(\d+) )");
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      std::smatch id;
      if (std::regex_search(line, id, kHint)) hints.push_back(titles_[std::stoll(id[1])]);
    }
    EXPECT_EQ(out.str().empty(), hints.empty()) << out.str();
    return hints;
  }

  // Whether the hook spoke before its hints were ordered by the relative
  // relevance: some memory matching the prompt's discriminating terms
  // scores at least 0.55 with the absolute relevance 0.35 + 0.65 m/(1+m).
  bool AbsoluteScoreSpeaks(const std::string& prompt) {
    if (RuneCount(prompt) < 15) return false;
    Result<std::string> query = discriminatingQuery(*store_, prompt);
    EXPECT_TRUE(query);
    if (!query || query->empty()) return false;
    auto stmt = store_->db.Prepare(
        "SELECT m.mem_type, m.updated_at, m.use_count, m.importance, m.confidence, "
        "bm25(mem_fts) FROM mem_fts JOIN memories m ON m.id = mem_fts.rowid WHERE mem_fts MATCH "
        "? AND m.superseded_by IS NULL AND m.project = 'app'");
    EXPECT_TRUE(stmt && stmt->Bind(1, *query));
    while (stmt && *stmt->Step()) {
      if (ScoreMem(stmt->TextView(0), stmt->Int(1), now_, stmt->Int(2), stmt->Int(3),
                   stmt->TextView(4), RelevanceFromBM25(stmt->Double(5))) >= 0.55) {
        return true;
      }
    }
    return false;
  }

  testkit::TempDir dir_;
  std::optional<Store> store_;
  std::map<int64_t, std::string> titles_;
  const int64_t now_ = 1'900'000'000;
};

// The hook speaks exactly when a hit's absolute score reaches the
// threshold, as it did before recall's relevance was made relative; what
// it prints is ordered by the relative relevance, strongest match first.
TEST_F(HookHints, SpeaksByTheAbsoluteScoreAndOrdersByTheRelativeOne) {
  struct Case {
    const char* prompt;
    std::vector<std::string> hints;
  };
  const std::vector<Case> cases = {
      {"what was the backup schedule again", {"Backup schedule"}},
      // BM25 -7.9 for the decision, -6.8 for the gotcha: by the absolute
      // relevance the gotcha would lead (1.19 against 1.11).
      {"how do we frobnicate the widget now", {"Frobnicate widget", "Renderer crash"}},
      // The only match, and a weak one (BM25 -2.0) of an importance-2 note:
      // 0.52 by the absolute relevance, under the threshold; relative to
      // itself it would have been 0.67. The hook stays silent.
      {"where is the kiosk these days", {}},
      {"what is this and why would it be", {}},  // stopwords only
      {"backup?", {}},                           // shorter than 15 characters
      {"tell me about the zeppelin fleet", {}},  // matches nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    const std::vector<std::string> hints = Hints(c.prompt);
    EXPECT_EQ(hints, c.hints);
    EXPECT_EQ(!hints.empty(), AbsoluteScoreSpeaks(c.prompt));
  }
}

}  // namespace
}  // namespace dovrel
