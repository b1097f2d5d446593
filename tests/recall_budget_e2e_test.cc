// recall within a budget of the agent's context: the ranked answer is shown
// best first while it fits, the next memory's body is cut, the rest is left
// out and named, and nothing shown is ever over the budget.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "recall_support.h"

namespace dovrel::testkit::recall {
namespace {

// Four characters a token, rounded up; a character is a UTF-8 sequence, so
// every byte but a continuation byte starts one.
size_t Tokens(const std::string& text) {
  // Lead bytes and ASCII bytes count, continuation bytes (10xxxxxx) do not: "naïve" is 5
  // characters in 6 bytes and makes (5 + 3) / 4 = 2 tokens. Empty text makes 0.
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80 ? 1 : 0;
  return (chars + 3) / 4;
}

// A body of `sentences` sentences about retries, with a non-ASCII word so
// that characters and bytes differ.
std::string LongBody(int sentences) {
  // The dash takes three bytes and the ï two, so each sentence is three bytes longer than its
  // character count; a budget measured in bytes would give other numbers than Tokens.
  std::string body;
  for (int i = 0; i < sentences; ++i) {
    body += fmt::format("Step {} of the retry loop waits longer, with jitter — naïvely doubled. ",
                        i);
    // The break follows sentences 6, 13, 20 and so on, so a body of fewer than seven sentences
    // stays on one line.
    if (i % 7 == 6) body += "\n";
  }
  return body;
}

// Stores eight memories that match "retry" and keeps the answer without a budget, which the tests
// take as the reference for order, titles and bodies.
class RecallBudget : public RecallTest {
 protected:
  void SetUp() override {
    const int sentences[] = {40, 3, 90, 12, 60, 1, 25, 8};
    // Types alternate between decision and gotcha; memory 2 gets both the longest title and the
    // longest body (90 sentences).
    for (int i = 0; i < 8; ++i) {
      Remember({"--scope", "net", "--type", i % 2 == 0 ? "decision" : "gotcha", "--title",
                fmt::format("retry policy {} for the sync client{}", i,
                            i == 2 ? " and the long story of how its backoff came to be capped"
                                   : ""),
                "--body", LongBody(sentences[i])});
    }
    // Eight is also recall's default cap, so no --n is needed to get them all. --no-touch leaves
    // the use counts at 0; a counted use would shift later scores and spoil the test that expects
    // exactly 0 or 1.
    full_ = JsonOf({"recall", "retry", "--no-touch"});
    ASSERT_EQ(full_["results"].size(), 8u) << full_.dump();
  }

  std::vector<int64_t> FullIds() const { return IdsOf(full_); }
  // The reference points into full_, so it holds only while the fixture lives and full_ is left
  // unchanged.
  const Json& FullMemory(int64_t id) const {
    for (const Json& m : full_["results"]) {
      if (m["id"] == id) return m;
    }
    ADD_FAILURE() << "#" << id << " is not in the answer";
    return full_;
  }
  // The head line of the top hit, score blanked: its title must show whole.
  std::string TopTitle() const { return full_["results"][0]["title"].get<std::string>(); }

  Json full_;
};

// The number of matches the last line says were left out (0 without one).
size_t LeftOutSaid(const std::string& text) {
  // The lazy .*? gives the number its full width: "12 more matches are left out" yields 12, not 2.
  // Since . does not match a newline, the whole phrase has to stand on one line.
  static const std::regex kLeftOut(R"(\(within \d+ tokens: .*?(\d+) more match(?:es are| is) left out)");
  std::smatch m;
  if (!std::regex_search(text, m, kLeftOut)) return 0;
  return std::stoul(m[1]);
}

std::vector<int64_t> ShownIds(const std::string& text) {
  std::vector<int64_t> ids;
  for (const std::string& line : Lines(text)) {
    // stoll stops at the first non-digit, so "#12  [net/gotcha]" gives 12. The closing line begins
    // with "(", so the ids it names are not taken for shown ones.
    if (line.starts_with("#")) ids.push_back(std::stoll(line.substr(1)));
  }
  return ids;
}

TEST_F(RecallBudget, TextStaysWithinEveryBudgetAndSaysWhatItLeftOut) {
  const std::string unbudgeted = Text({"recall", "retry", "--no-touch"});
  const std::vector<int64_t> ranked = FullIds();
  for (int64_t budget : {60, 90, 150, 300, 600, 1200, 2500, 1000000}) {
    SCOPED_TRACE(budget);
    const std::string text =
        Text({"recall", "retry", "--no-touch", "--budget", std::to_string(budget)});
    EXPECT_LE(Tokens(text), static_cast<size_t>(budget)) << text;
    const std::vector<int64_t> shown = ShownIds(text);
    ASSERT_FALSE(shown.empty()) << text;
    // The ranking is unchanged: what is shown is the head of the ranked list.
    EXPECT_EQ(shown, std::vector<int64_t>(ranked.begin(), ranked.begin() + shown.size()));
    EXPECT_NE(text.find(TopTitle()), std::string::npos) << text;
    // Showing every id is not enough to skip the closing line, because the last body may still be
    // cut. Only with neither omission nor cut must the text equal the unbudgeted answer.
    if (shown.size() == ranked.size() && text.find("is cut short") == std::string::npos) {
      EXPECT_EQ(text, unbudgeted) << "an answer that fits is the answer without a budget";
      continue;
    }
    // When all eight are shown but the last is cut, both sides are 0: the line then has no "more
    // match" phrase and LeftOutSaid falls back to 0.
    EXPECT_EQ(LeftOutSaid(text), ranked.size() - shown.size()) << text;
    const std::string last = Lines(text).back();
    EXPECT_TRUE(last.starts_with(fmt::format("(within {} tokens: ", budget))) << last;
    EXPECT_TRUE(last.ends_with("dovrel get <id> shows a memory whole, or recall with a larger "
                               "--budget)"))
        << last;
    // Up to ten omitted ids are looked for by name; with eight memories and at least one shown, at
    // most seven remain, so all of them are checked.
    for (size_t i = shown.size(); i < ranked.size() && i < shown.size() + 10; ++i) {
      EXPECT_NE(last.find(fmt::format("#{}", ranked[i])), std::string::npos) << last;
    }
  }
}

TEST_F(RecallBudget, JsonStaysWithinEveryBudgetAndNamesWhatItLeftOut) {
  const std::vector<int64_t> ranked = FullIds();
  for (int64_t budget : {300, 600, 1200, 2500, 5000, 1000000}) {
    SCOPED_TRACE(budget);
    // The raw output is kept, not just the parsed document, because the estimate has to be
    // compared with the characters actually printed.
    const std::string out = Text({"recall", "retry", "--no-touch", "--json", "--budget",
                                  std::to_string(budget)});
    const Json doc = Json::parse(out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << out;
    EXPECT_EQ(doc["budget"], budget);
    // The estimate is itself part of the output, so its own digits are included in the count it
    // reports.
    EXPECT_EQ(doc["estimated_tokens"], Tokens(out)) << "the estimate is of the document itself";
    EXPECT_LE(Tokens(out), static_cast<size_t>(budget));

    std::vector<int64_t> shown_then_omitted = IdsOf(doc);
    ASSERT_FALSE(shown_then_omitted.empty());
    EXPECT_EQ(doc["count"], shown_then_omitted.size());
    for (const Json& id : doc["omitted"]) shown_then_omitted.push_back(id.get<int64_t>());
    // Joining shown and omitted ids must rebuild the ranking exactly, which rules out a lost id, a
    // duplicate and a reordering in one comparison.
    EXPECT_EQ(shown_then_omitted, ranked);

    const Json& results = doc["results"];
    EXPECT_EQ(results[0]["title"], TopTitle());
    for (size_t i = 0; i < results.size(); ++i) {
      const Json& m = results[i];
      const Json& whole = FullMemory(m["id"].get<int64_t>());
      ASSERT_TRUE(m.contains("truncated")) << m.dump();
      EXPECT_EQ(m["title"], whole["title"]);
      const std::string body = m["body"].get<std::string>();
      const std::string full_body = whole["body"].get<std::string>();
      if (!m["truncated"].get<bool>()) {
        EXPECT_EQ(body, full_body);
        continue;
      }
      EXPECT_EQ(i, results.size() - 1) << "only the last memory shown is cut";
      // A cut body is a strict prefix of the stored one, so no ellipsis or other marker may be
      // appended to it.
      EXPECT_LT(body.size(), full_body.size());
      EXPECT_TRUE(full_body.starts_with(body)) << body;
    }
  }
}

TEST_F(RecallBudget, ABudgetThatFitsEverythingChangesNothingButItsOwnFields) {
  Json budgeted = JsonOf({"recall", "retry", "--no-touch", "--budget", "1000000"});
  for (const char* key : {"budget", "estimated_tokens", "omitted"}) {
    ASSERT_TRUE(budgeted.contains(key)) << key;
    budgeted.erase(key);
  }
  for (Json& m : budgeted["results"]) {
    EXPECT_EQ(m["truncated"], false);
    m.erase("truncated");
  }
  // A copy is taken because the loop below erases the clock fields, which can differ between two
  // separate runs.
  Json unbudgeted = full_;
  for (Json* doc : {&budgeted, &unbudgeted}) {
    doc->erase("now");
    doc->erase("now_epoch");
  }
  EXPECT_EQ(budgeted, unbudgeted);
}

TEST_F(RecallBudget, TooSmallForTheFirstTitleShowsThatTitleAloneAndTheLeftOutLine) {
  // Budget 1 is below the floor of the answer: the top title and the closing line are printed
  // anyway.
  const std::string text = Text({"recall", "retry", "--no-touch", "--budget", "1"});
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_TRUE(lines[0].ends_with(TopTitle())) << lines[0];
  EXPECT_EQ(LeftOutSaid(text), 7u) << text;
  // The one memory shown counts as cut, not as left out, so the closing line mentions both it and
  // the 7 others.
  EXPECT_NE(lines[1].find(fmt::format("#{} is cut short", FullIds()[0])), std::string::npos);

  const Json doc = JsonOf({"recall", "retry", "--no-touch", "--budget", "1"});
  ASSERT_EQ(doc["results"].size(), 1u);
  EXPECT_EQ(doc["results"][0]["title"], TopTitle());
  EXPECT_EQ(doc["results"][0]["body"], "");
  EXPECT_EQ(doc["results"][0]["truncated"], true);
  EXPECT_EQ(doc["omitted"].size(), 7u);
  // This is the case where the limit gives way: the document reports its real size, which is above
  // the budget of 1.
  EXPECT_GT(doc["estimated_tokens"].get<int64_t>(), 1);
}

TEST_F(RecallBudget, OnlyTheMemoriesShownCountAsUsed) {
  const std::string text = Text({"recall", "retry", "--budget", "150"});
  const std::vector<int64_t> shown = ShownIds(text);
  // Without at least one omitted memory the loop would never test the "0" branch.
  ASSERT_LT(shown.size(), 8u) << text;
  for (int64_t id : FullIds()) {
    // A memory whose body was cut still counts as shown, so it is expected to have one use like
    // the others.
    const bool was_shown = std::ranges::find(shown, id) != shown.end();
    EXPECT_EQ(Query("SELECT use_count FROM memories WHERE id=" + std::to_string(id)),
              was_shown ? "1" : "0")
        << "#" << id;
  }
}

TEST_F(RecallBudget, ABudgetMustBeAPositiveNumberOfTokens) {
  // 0 and -40 parse as integers and fail the range check; "lots" and "1.5" already fail to parse.
  const struct {
    std::string value;
    std::string reason;
  } cases[] = {{"0", "value out of range"}, {"-40", "value out of range"},
               {"lots", "parse error"}, {"1.5", "parse error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const RunResult r = Run({"recall", "retry", "--budget", c.value});
    const std::string message =
        fmt::format("invalid value \"{}\" for flag -budget: {}\n", c.value, c.reason);
    // As every flag error: the message and the listing, and no answer.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, message);
    EXPECT_TRUE(r.out.starts_with(message + "Usage of recall:\n")) << r.out;
    EXPECT_TRUE(ShownIds(r.out).empty()) << r.out;
  }
}

}  // namespace
}  // namespace dovrel::testkit::recall
