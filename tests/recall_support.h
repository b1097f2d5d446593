// The store, the fixture and the worked-out ranking the recall tests share:
// each test has a store of its own in a temporary project directory, so the
// project label is "proj" unless the test's kestrin.json says otherwise.
//
// Expected scores are worked out here from the ranking's definition (tier
// weight, recency, use, importance, confidence, relevance from SQLite's own
// BM25 of the same query, relative to the strongest match of that query),
// never read back from the program.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit::recall {


using Json = nlohmann::ordered_json;
using EnvOverrides = EnvMap;

const char kAllProjectsWarning[] =
    "[kestrin] this project has its own store, so --all-projects only searches it. For what "
    "other projects have shared: kestrin global --recall \"<topic>\"\n";
const char kMeasureHint[] = "  kestrin measure series <key> for the history";
const char kIdentityHeading[] =
    "PROJECT IDENTITY — from kestrin.json, which is what this project IS";

// The keys of one memory in a recall answer, in the order they are written.
const std::vector<std::string> kRecalledMemoryKeys = {
    "id",          "scope",        "mem_type",      "title",
    "body",        "source",       "importance",    "pinned",
    "use_count",   "last_used",    "project",       "superseded_by",
    "happened_on", "snooze_until", "review_on",     "confidence",
    "source_date", "verified_at",  "source_commit", "trust",
    "valid_from",  "valid_to",     "hash",          "created_at",
    "updated_at",  "score",        "matched",       "tier",
    "bm"};

// --- the ranking, written out ---------------------------------------------------

inline char TierOf(const std::string& type) {
  static const std::map<std::string, char> kTiers = {
      {"infra", 'A'},      {"access", 'A'},     {"gotcha", 'A'},     {"decision", 'B'},
      {"constraint", 'B'}, {"commitment", 'B'}, {"preference", 'C'}, {"relationship", 'C'},
      {"incident", 'D'},   {"state", 'D'}};
  auto it = kTiers.find(type);
  return it == kTiers.end() ? 'N' : it->second;
}

// What the ranking reads of a stored memory.
struct Stored {
  std::string type;
  int64_t updated_at = 0;
  int64_t use_count = 0;
  int64_t importance = 3;
  std::string confidence;
  bool pinned = false;
};

// Relevance of a match relative to the strongest match of the same query
// (`best`, the largest -BM25 among the query's matches).
inline double Relevance(double bm25, double best) {
  const double m = std::max(0.0, -bm25);
  return best <= 0 ? 1 : 0.35 + 0.65 * m / best;
}

inline double ConfidenceWeight(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(), ::tolower);
  if (word == "confirmed" || word == "high") return 1.15;
  if (word == "assumed" || word == "low") return 0.8;
  return 1.0;
}

inline double Score(const Stored& m, int64_t now, double relevance) {
  const char tier = TierOf(m.type);
  const double weight = tier == 'A' ? 1.3 : tier == 'B' ? 1.2 : tier == 'D' ? 0.7 : 1.0;
  double recency = 1;
  const double days = static_cast<double>(now - m.updated_at) / kDay;
  if (tier == 'C' && days > 0) recency = std::pow(0.5, days / 60);
  if (tier == 'D' && days > 0) recency = std::pow(0.5, days / 4);
  const double usage =
      m.use_count > 0 ? 1 + std::min(0.15 * std::log(1 + static_cast<double>(m.use_count)), 0.5)
                      : 1;
  const double importance = static_cast<double>(std::clamp<int64_t>(m.importance, 1, 5)) / 3;
  return usage * (weight * relevance * recency) * importance * ConfidenceWeight(m.confidence);
}

inline double Round4(double x) { return std::round(x * 10000) / 10000; }

// A recalled memory's score against the expected unrounded one. Decaying
// tiers may see the program's clock one second before "now_epoch", which
// can move the fourth decimal; the others must agree exactly.
inline void ExpectScore(const Json& memory, double expected) {
  SCOPED_TRACE(memory.dump());
  ASSERT_TRUE(memory.contains("score"));
  const double got = memory["score"].get<double>();
  const char tier = TierOf(memory["mem_type"].get<std::string>());
  const double tolerance = tier == 'C' || tier == 'D' ? 1.01e-4 : 1e-9;
  EXPECT_NEAR(got, Round4(expected), tolerance);
  EXPECT_NEAR(got * 10000, std::round(got * 10000), 1e-6) << "not rounded to 4 decimals";
}

inline std::string Score3(double score) { return fmt::format("{:.3f}", Round4(score)); }

// --- text helpers ---------------------------------------------------------------

// The memory lines of a text answer with every score blanked out.
inline std::vector<std::string> HeadLines(const std::string& text) {
  static const std::regex kScore(R"(\(score [0-9]+\.[0-9]{3}\))");
  std::vector<std::string> out;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("#")) out.push_back(std::regex_replace(line, kScore, "(score _)"));
  }
  return out;
}

inline std::vector<int64_t> IdsOf(const Json& answer) {
  std::vector<int64_t> ids;
  if (!answer.contains("results")) return ids;
  for (const Json& m : answer["results"]) ids.push_back(m["id"].get<int64_t>());
  return ids;
}

inline std::vector<int64_t> Sorted(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

inline std::string Words(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

inline int64_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// --- the fixture ----------------------------------------------------------------

class RecallTest : public StoreFixture {
 protected:
  RunResult Run(const std::vector<std::string>& args, const EnvOverrides& env = {}) {
    return RunEnv(args, env);
  }
  // The standard output of a run that must succeed quietly.
  std::string Text(const std::vector<std::string>& args, const EnvOverrides& env = {}) {
    RunResult r = Run(args, env);
    EXPECT_EQ(r.status, 0) << Words(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << Words(args);
    return r.out;
  }
  Json JsonOf(std::vector<std::string> args, const EnvOverrides& env = {}) {
    args.push_back("--json");
    const std::string out = Text(args, env);
    Json doc = Json::parse(out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << Words(args) << "\n" << out;
    return doc;
  }
  // Stores a memory (a near-duplicate title is fine here) and returns its
  // id. The first one also reports the new database on standard error.
  int64_t Remember(std::vector<std::string> args, const EnvOverrides& env = {}) {
    args.insert(args.begin(), {"remember", "--allow-duplicate"});
    args.push_back("--json");
    RunResult r = Run(args, env);
    EXPECT_EQ(r.status, 0) << Words(args) << "\n" << r.err;
    Json doc = Json::parse(r.out, nullptr, false);
    return doc.is_object() && doc.contains("id") ? doc["id"].get<int64_t>() : -1;
  }

  void Exec(const std::string& sql) { EXPECT_EQ(Query(sql), "") << sql; }
  void Set(int64_t id, const std::string& assignments) {
    Exec("UPDATE memories SET " + assignments + " WHERE id=" + std::to_string(id) + ";");
  }

  Stored Read(int64_t id) {
    const std::string row = Query(
        "SELECT mem_type, updated_at, use_count, importance, confidence, pinned FROM "
        "memories WHERE id=" +
        std::to_string(id) + ";");
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1) {
      f.push_back(row.substr(start, bar - start));
    }
    f.push_back(row.substr(start));
    EXPECT_EQ(f.size(), 6u) << row;
    if (f.size() != 6) return {};
    return {f[0],
            std::atoll(f[1].c_str()),
            std::atoll(f[2].c_str()),
            std::atoll(f[3].c_str()),
            f[4],
            f[5] == "1"};
  }
  // SQLite's BM25 of one memory for a full-text query, title weighted 8, body 1.
  double Bm25(int64_t id, const std::string& fts_query) {
    const std::string out =
        Query("SELECT printf('%.17g', bm25(mem_fts, 8.0, 1.0)) FROM mem_fts WHERE mem_fts MATCH '" +
              fts_query + "' AND rowid=" + std::to_string(id) + ";");
    EXPECT_FALSE(out.empty()) << "#" << id << " does not match " << fts_query;
    return out.empty() ? 0 : std::strtod(out.c_str(), nullptr);
  }
  // The strength of the strongest match of a full-text query among the
  // memories a recall sees (`among`, a condition over the alias m).
  double Best(const std::string& fts_query, const std::string& among) {
    // (FTS5 refuses bm25() inside an aggregate: the best comes first instead.)
    const std::string out = Query(
        "SELECT printf('%.17g', -bm25(mem_fts, 8.0, 1.0)) FROM mem_fts JOIN memories m ON "
        "m.id = mem_fts.rowid WHERE mem_fts MATCH '" +
        fts_query + "' AND " + among + " ORDER BY bm25(mem_fts, 8.0, 1.0) LIMIT 1;");
    char* end = nullptr;
    const double best = std::strtod(out.c_str(), &end);
    EXPECT_TRUE(!out.empty() && *end == '\0') << "no best match of " << fts_query << ": " << out;
    return best;
  }
  // The expected score of a lexical match, among the live memories unless
  // `among` says otherwise.
  double Matched(int64_t id, const std::string& fts_query, int64_t now, double proximity = 1,
                 const std::string& among = "m.superseded_by IS NULL") {
    return Score(Read(id), now, Relevance(Bm25(id, fts_query), Best(fts_query, among))) *
           proximity;
  }
  // The expected score of a memory shown by browsing (pinned ones count twice).
  double Browsed(int64_t id, int64_t now) {
    const Stored m = Read(id);
    return Score(m, now, 0.5) * (m.pinned ? 2 : 1);
  }
  std::string UseCounts() {
    return Query("SELECT id, use_count, last_used FROM memories ORDER BY id;");
  }
};

}  // namespace dovrel::testkit::recall
