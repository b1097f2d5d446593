// The `measure` command as a user meets it: the built binary in a sealed home.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

using nlohmann::ordered_json;

const char kEveryColumn[] =
    "SELECT id, project, scope, key, label, value, unit, taken_on, taken_at, source, confidence, "
    "ref, note, created_at FROM measures ORDER BY id;";
const char kEveryBand[] =
    "SELECT project, key, low, high, better, unit, why, updated_at FROM measure_limits ORDER BY "
    "key;";

std::string LocalDay(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

const std::vector<std::string> kSummaryKeys = {
    "key",   "label",  "unit",      "n",    "latest", "latest_on", "previous", "previous_on",
    "delta", "arrow",  "direction", "min",  "max",    "mean",      "first",    "first_on",
    "spark", "breach", "low",       "high", "better", "why"};
const std::vector<std::string> kReadingKeys = {
    "id",       "project",  "scope",  "key",        "label", "value", "unit",
    "taken_on", "taken_at", "source", "confidence", "ref",   "note",  "created_at"};

class MeasureTest : public StoreFixture {
 protected:
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "measure");
    return StoreFixture::Run(args);
  }
  // Runs and expects success, returning standard output.
  std::string Stdout(const std::vector<std::string>& args) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  ordered_json JsonOut(std::vector<std::string> args) {
    args.push_back("--json");
    return ordered_json::parse(Stdout(args));
  }
  // Unlike StoreFixture's, keeps the line feeds the shell prints.
  std::string Query(const std::string& sql) { return Sqlite(db(), sql); }
};

// --- add ----------------------------------------------------------------------

TEST_F(MeasureTest, AddStoresTheReadingForToday) {
  const int64_t before = WallSeconds();
  RunResult r = Run({"add", "Disk Used", "5", "--unit", "GB"});
  const int64_t after = WallSeconds();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string today = LocalDay(before);
  EXPECT_EQ(r.out, "#1 disk_used = 5 GB on " + today + "\n");

  EXPECT_EQ(Query("SELECT project, scope, key, label, value, unit, taken_on, source, confidence, "
                  "ref, note FROM measures;"),
            "proj|global|disk_used|Disk Used|5.0|GB|" + today + "|session|reported||\n");
  const long long taken_at = std::stoll(Query("SELECT taken_at FROM measures;"));
  const long long created_at = std::stoll(Query("SELECT created_at FROM measures;"));
  EXPECT_GE(taken_at, before);
  EXPECT_LE(taken_at, after);
  EXPECT_EQ(taken_at, created_at) << "a reading of today is taken now";
}

TEST_F(MeasureTest, AddOnAnEarlierDayIsTakenAtItsLocalMidnight) {
  EXPECT_EQ(Stdout({"add", "k", "1", "--date", "15/01/2024"}), "#1 k = 1 on 2024-01-15\n");
  EXPECT_EQ(Query("SELECT taken_on, taken_at FROM measures;"),
            fmt::format("2024-01-15|{}\n", LocalMidnight(2024, 1, 15)));

  // Summer time in the sandbox's zone: midnight is still local midnight.
  Stdout({"add", "k", "2", "--date", "2024-07-01"});
  EXPECT_EQ(Query("SELECT taken_at FROM measures WHERE id=2;"),
            fmt::format("{}\n", LocalMidnight(2024, 7, 1)));
}

TEST_F(MeasureTest, AddFillsLabelSourceAndConfidence) {
  Stdout({"add", "k", "1", "--label", "  Nice Name  ", "--confidence", "HIGH", "--source", ""});
  Stdout({"add", "k", "2", "--confidence", "bogus", "--source", "ci", "--scope", "infra:db",
          "--ref", "PR-7", "--note", "after deploy"});
  Stdout({"add", "  Padded Key ", "3"});
  EXPECT_EQ(Query("SELECT label, source, confidence, scope, ref, note FROM measures ORDER BY id;"),
            "Nice Name|session|confirmed|global||\n"
            "k|ci|reported|infra:db|PR-7|after deploy\n"
            "Padded Key|session|reported|global||\n");
}

TEST_F(MeasureTest, AddWithoutAValueRecordsZero) {
  EXPECT_EQ(Stdout({"add", "k", "--date", "2024-01-01"}), "#1 k = 0 on 2024-01-01\n");
  EXPECT_EQ(Query("SELECT value FROM measures;"), "0.0\n");
}

TEST_F(MeasureTest, AddReportsTheChangeAndABreach) {
  Stdout({"limit", "disk", "--high", "80", "--why", "alerts fire at 90"});
  EXPECT_EQ(Stdout({"add", "disk", "70", "--date", "2024-01-01"}), "#1 disk = 70 on 2024-01-01\n");
  EXPECT_EQ(Stdout({"add", "disk", "85.5", "--date", "2024-01-02", "--unit", "%"}),
            "#2 disk = 85.5 % on 2024-01-02  ↑ +15.5 since 2024-01-01\n"
            "[kestrin] disk is above its declared ceiling of 80: alerts fire at 90\n");

  Stdout({"limit", "temp", "--low", "3.5"});
  EXPECT_EQ(Stdout({"add", "temp", "9", "--date", "2024-01-01"}), "#3 temp = 9 on 2024-01-01\n");
  EXPECT_EQ(Stdout({"add", "temp", "2", "--date", "2024-01-02"}),
            "#4 temp = 2 on 2024-01-02  ↓ -7 since 2024-01-01\n"
            "[kestrin] temp is below its declared floor of 3.5\n");
}

TEST_F(MeasureTest, AddJson) {
  Stdout({"add", "k", "1", "--date", "2024-01-01"});
  ordered_json j = JsonOut({"add", "k", "2.5", "--date", "2024-01-03", "--label", "Kay"});
  EXPECT_EQ(KeysOf(j), (std::vector<std::string>{"id", "key", "now", "now_epoch", "summary",
                                                 "taken_on", "value"}));
  EXPECT_EQ(j["id"], 2);
  EXPECT_EQ(j["key"], "k");
  EXPECT_EQ(j["value"], 2.5);
  EXPECT_EQ(j["taken_on"], "2024-01-03");
  const ordered_json& s = j["summary"];
  EXPECT_EQ(KeysOf(s), kSummaryKeys);
  EXPECT_EQ(s["label"], "Kay");
  EXPECT_EQ(s["n"], 2);
  EXPECT_EQ(s["previous"], 1);
  EXPECT_EQ(s["delta"], 2.5 - 1);
  EXPECT_EQ(s["mean"], (1 + 2.5) / 2);
  EXPECT_EQ(s["arrow"], "↑");
  EXPECT_TRUE(s["low"].is_null());
  EXPECT_EQ(s["breach"], "");
}

TEST_F(MeasureTest, AddRefusalsWriteNothing) {
  Stdout({"add", "k", "1"});
  const std::string before = Query(kEveryColumn);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"add", "k", "abc"}, "\"abc\" is not a number"},
      {{"add", "k", "5x"}, "\"5x\" is not a number"},
      {{"add", "k", ""}, "\"\" is not a number"},
      {{"add", "k", "inf"}, "\"inf\" is not a number"},
      {{"add", "k", "--", "-Infinity"}, "\"-Infinity\" is not a number"},
      {{"add", "k", "NaN"}, "\"NaN\" is not a number"},
      {{"add", "k", "1e400"}, "\"1e400\" is not a number"},
      {{"add", "!!!", "5"}, "could not read a measure name from '!!!'"},
      {{"add", "", "5"}, "could not read a measure name from ''"},
      {{"add", "k", "5", "--scope", "bad/scope"},
       "invalid scope 'bad/scope': letters, digits, space and . _ : - only, 40 characters max"},
      {{"add", "k", "5", "--date", "2024-2-5"},
       "could not read --date '2024-2-5'. Use 2026-07-22, 22/07/2026 or 22/07"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  for (const char* flag : {"--note", "--ref", "--unit"}) {
    RunResult r = Run({"add", "k", "5", flag, "key AKIAIOSFODNN7EXAMPLE"});
    EXPECT_EQ(r.status, 1) << flag;
    EXPECT_TRUE(r.err.starts_with("refusing to store what looks like an AWS access key id"))
        << r.err;
  }
  EXPECT_EQ(Query(kEveryColumn), before);
}

TEST_F(MeasureTest, AValueThatIsNotANumberFailsBeforeTheStoreOpens) {
  RunResult r = Run({"add", "k", "twelve"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"twelve\" is not a number\n");
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(MeasureTest, ValuesReadLikeFloatFlags) {
  struct Case {
    std::string word;
    double value;
  } cases[] = {{"-3", -3}, {"+2.5", 2.5}, {".5", 0.5}, {"1e3", 1e3}, {"1_000", 1000}};
  for (const auto& c : cases) {
    // A word with a leading "-" reads as a flag unless "--" comes first.
    ordered_json j = JsonOut({"add", "k", "--", c.word});
    EXPECT_EQ(j["value"], c.value) << c.word;
    EXPECT_EQ(Query(fmt::format("SELECT value = {} FROM measures WHERE id={};", c.value,
                                j["id"].get<int>())),
              "1\n")
        << c.word;
  }
}

// --- list ---------------------------------------------------------------------

TEST_F(MeasureTest, ListWithNothingRecorded) {
  EXPECT_EQ(Stdout({}), "(no measures recorded)\n") << "list is the default";
  EXPECT_EQ(Stdout({"list"}), "(no measures recorded)\n");
  ordered_json j = JsonOut({"list"});
  EXPECT_EQ(KeysOf(j), (std::vector<std::string>{"count", "measures", "now", "now_epoch"}));
  EXPECT_EQ(j["count"], 0);
  EXPECT_TRUE(j["measures"].is_array() && j["measures"].empty());
}

TEST_F(MeasureTest, ListPutsBreachesFirst) {
  Stdout({"add", "latency", "120", "--unit", "ms", "--date", "2024-01-01"});
  Stdout({"add", "latency", "100", "--unit", "ms", "--date", "2024-01-02"});
  Stdout({"add", "Cpu Load", "1", "--date", "2024-01-03"});
  Stdout({"limit", "cpu_load", "--low", "5"});
  Stdout({"limit", "latency", "--better", "down"});

  const std::string out = Stdout({"list"});
  EXPECT_EQ(out, "  ! Cpu Load" + std::string(14, ' ') + " 1   n=1   BELOW 5\n" + "  latency" +
                     std::string(15, ' ') +
                     " 100 ms  ↓ -20 since 2024-01-01 (better)   n=2\n"
                     "\n"
                     "  1 outside its band. kestrin measure series <key> for the history.\n");

  ordered_json j = JsonOut({"list"});
  EXPECT_EQ(KeysOf(j),
            (std::vector<std::string>{"breaches", "count", "measures", "now", "now_epoch"}));
  EXPECT_EQ(j["breaches"], 1);
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["measures"][0]["key"], "cpu_load");
  EXPECT_EQ(KeysOf(j["measures"][1]), kSummaryKeys);
}

TEST_F(MeasureTest, ListByScope) {
  Stdout({"add", "a", "1", "--scope", "web", "--date", "2024-01-01"});
  Stdout({"add", "b", "1", "--scope", "infra:db", "--date", "2024-01-01"});
  Stdout({"add", "c", "1", "--date", "2024-01-01"});
  auto keys = [&](const std::string& scope) {
    std::vector<std::string> out;
    const ordered_json list = JsonOut({"list", "--scope", scope});
    for (const auto& m : list["measures"]) out.push_back(m["key"]);
    return out;
  };
  EXPECT_EQ(keys("infra:db:primary"), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(keys("web"), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(JsonOut({"list"})["count"], 3);
}

// --- series -------------------------------------------------------------------

TEST_F(MeasureTest, SeriesShowsTheNewestNAndSummarisesOnlyThem) {
  const std::vector<double> values = {4, 8, 6, 9, 3, 7, 5, 1, 2, 2};
  for (size_t i = 0; i < values.size(); ++i) {
    Stdout({"add", "lat", fmt::format("{}", values[i]), "--unit", "ms", "--date",
            fmt::format("2024-01-{:02d}", i + 1)});
  }
  Stdout({"add", "lat", "3", "--date", "2023-12-31", "--scope", "web"});  // outside the scope
  Stdout({"limit", "lat", "--low", "1.5"});
  Sqlite(db(), "UPDATE measures SET ref='PR-12', note='after cache' WHERE taken_on='2024-01-09';");

  const std::string out = Stdout({"series", "Lat", "--n", "3", "--scope", "global"});
  const double mean = (1 + 2 + 2) / 3.0;
  const double rounded = std::round(mean * 1000) / 1000;
  EXPECT_EQ(out, "lat" + std::string(19, ' ') + " 2 ms  → 0 since 2024-01-09   n=3\n" +
                     fmt::format("  ▁██   min 1 · mean {:g} · max 2\n", rounded) + "\n" +
                     fmt::format("  2024-01-08  {:>10} {:<8}  !below\n", "1", "ms") +
                     fmt::format("  2024-01-09  {:>10} {:<8}   PR-12 · after cache\n", "2", "ms") +
                     fmt::format("  2024-01-10  {:>10} {:<8}\n", "2", "ms"));

  ordered_json j = JsonOut({"series", "lat", "--n", "3", "--scope", "global"});
  EXPECT_EQ(KeysOf(j), (std::vector<std::string>{"count", "key", "matched", "now", "now_epoch",
                                                 "points", "summary"}));
  EXPECT_EQ(j["matched"], true);
  EXPECT_EQ(j["count"], 3);
  EXPECT_EQ(j["summary"]["n"], 3);
  EXPECT_EQ(j["summary"]["mean"], mean);
  EXPECT_EQ(j["summary"]["first_on"], "2024-01-08");
  ASSERT_EQ(j["points"].size(), 3u);
  EXPECT_EQ(KeysOf(j["points"][0]), kReadingKeys);
  EXPECT_EQ(j["points"][1]["ref"], "PR-12");

  // Every scope, and a window by days.
  EXPECT_EQ(JsonOut({"series", "lat"})["count"], 11);
  ordered_json window = JsonOut({"series", "lat", "--from", "2024-01-02", "--to", "03/01/2024"});
  EXPECT_EQ(window["count"], 2);
  EXPECT_EQ(window["summary"]["latest"], values[2]);
}

TEST_F(MeasureTest, SeriesOfOneReadingHasNoSparkline) {
  Stdout({"add", "k", "7", "--date", "2024-01-01"});
  EXPECT_EQ(Stdout({"series", "k"}), "k" + std::string(21, ' ') + " 7   n=1\n\n" +
                                         fmt::format("  2024-01-01  {:>10} {:<8}\n", "7", ""));
}

TEST_F(MeasureTest, SeriesWithoutReadings) {
  EXPECT_EQ(Stdout({"series", "k"}),
            "(no measure 'k')\n"
            "  no measures recorded yet: kestrin measure add <key> <value> --unit ...\n");
  ordered_json empty = JsonOut({"series", "k"});
  EXPECT_EQ(KeysOf(empty), (std::vector<std::string>{"count", "key", "known_keys", "matched", "now",
                                                     "now_epoch", "points"}));
  EXPECT_EQ(empty["matched"], false);
  EXPECT_EQ(empty["count"], 0);
  EXPECT_TRUE(empty["points"].is_array() && empty["points"].empty());
  EXPECT_TRUE(empty["known_keys"].is_array() && empty["known_keys"].empty());

  Stdout({"add", "alpha", "1", "--date", "2024-01-01"});
  Stdout({"add", "beta", "1", "--date", "2024-01-02"});
  EXPECT_EQ(Stdout({"series", "gamma"}), "(no measure 'gamma')\n  known keys: beta, alpha\n");
  EXPECT_EQ(Stdout({"series", "alpha", "--from", "2030-01-01"}),
            "(no measure 'alpha' in that window)\n  known keys: beta, alpha\n");
  EXPECT_EQ(JsonOut({"series", "gamma"})["known_keys"], ordered_json::parse(R"(["beta","alpha"])"));

  RunResult bad = Run({"series", "alpha", "--to", "someday"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "could not read --to 'someday'. Use 2026-07-22, 22/07/2026 or 22/07\n");
}

// --- limit --------------------------------------------------------------------

TEST_F(MeasureTest, LimitShowsAndSetsABand) {
  EXPECT_EQ(Stdout({"limit", "Disk"}), "(no band declared for 'disk')\n");
  ordered_json none = JsonOut({"limit", "disk"});
  EXPECT_EQ(KeysOf(none), (std::vector<std::string>{"key", "matched", "now", "now_epoch"}));
  EXPECT_EQ(none["matched"], false);

  EXPECT_EQ(Stdout({"limit", "disk", "--low", "10", "--high", "90.5", "--better", "down", "--why",
                    "quota", "--unit", "GB"}),
            "band for disk: low=10 high=90.5 better=down\n");
  EXPECT_EQ(Query("SELECT project, key, low, high, better, unit, why FROM measure_limits;"),
            "proj|disk|10.0|90.5|down|GB|quota\n");
  EXPECT_EQ(Stdout({"limit", "disk"}), "disk: low=10 high=90.5 better=down  (quota)\n");
  ordered_json shown = JsonOut({"limit", "disk"});
  EXPECT_EQ(KeysOf(shown), (std::vector<std::string>{"better", "high", "key", "low", "matched",
                                                     "now", "now_epoch", "unit", "why"}));
  EXPECT_EQ(shown["high"], 90.5);

  // What is not given keeps its stored value; the unit is never changed.
  EXPECT_EQ(Stdout({"limit", "disk", "--high", "95", "--unit", "TB"}),
            "band for disk: low=10 high=95 better=down\n");
  EXPECT_EQ(Query("SELECT low, high, better, unit, why FROM measure_limits;"),
            "10.0|95.0|down|GB|quota\n");

  ordered_json set = JsonOut({"limit", "disk", "--why", "new quota"});
  EXPECT_EQ(KeysOf(set),
            (std::vector<std::string>{"better", "high", "key", "low", "now", "now_epoch"}));
  EXPECT_EQ(set["low"], 10);
  EXPECT_EQ(Query("SELECT why FROM measure_limits;"), "new quota\n");
}

TEST_F(MeasureTest, LimitWithOnlyOneBound) {
  EXPECT_EQ(Stdout({"limit", "k", "--better", "up"}), "band for k: low= high= better=up\n");
  EXPECT_EQ(Stdout({"limit", "k"}), "k: low= high= better=up\n");
  EXPECT_EQ(Stdout({"limit", "j", "--high", "3"}), "band for j: low= high=3\n");
  EXPECT_EQ(Stdout({"limit", "j"}), "j: low= high=3 better=-\n");
  EXPECT_TRUE(JsonOut({"limit", "j"})["low"].is_null());
}

TEST_F(MeasureTest, LimitComparesOnlyTheBoundsGivenTogether) {
  Stdout({"limit", "k", "--high", "3"});
  EXPECT_EQ(Stdout({"limit", "k", "--low", "5"}), "band for k: low=5 high=3\n");
  EXPECT_EQ(Query("SELECT low, high FROM measure_limits;"), "5.0|3.0\n");
}

TEST_F(MeasureTest, LimitWarnsWhenTheLatestReadingNowBreaches) {
  Stdout({"add", "k", "50", "--date", "2024-01-01"});
  EXPECT_EQ(Stdout({"limit", "k", "--high", "40"}),
            "band for k: low= high=40\n[kestrin] the latest reading (50) is above it\n");
  EXPECT_EQ(Stdout({"limit", "k", "--high", "50"}), "band for k: low= high=50\n");
}

TEST_F(MeasureTest, LimitRefusalsWriteNothing) {
  Stdout({"limit", "k", "--low", "1", "--high", "9", "--better", "up", "--why", "w"});
  const std::string before = Query(kEveryBand);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"limit", "k", "--better", "sideways"}, "--better must be 'up' or 'down'"},
      {{"limit", "k", "--low", "9", "--high", "3"}, "--low 9 is above --high 3"},
      {{"limit", "k", "--low", "inf"}, "\"+Inf\" is not a number"},
      {{"limit", "k", "--high", "-Inf"}, "\"-Inf\" is not a number"},
      {{"limit", "k", "--high", "nan"}, "\"NaN\" is not a number"},
      {{"limit", "!!!", "--low", "1"}, "could not read a measure name from '!!!'"},
      {{"limit", "--high", "1"}, "could not read a measure name from ''"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Query(kEveryBand), before);
}

// --- forget -------------------------------------------------------------------

TEST_F(MeasureTest, ForgetDeletesOneReading) {
  Stdout({"add", "k", "5", "--date", "2024-01-01"});
  Stdout({"add", "k", "6", "--date", "2024-01-02"});
  EXPECT_EQ(Stdout({"forget", "#1"}), "forgot measure #1 (k = 5 on 2024-01-01)\n");
  EXPECT_EQ(Query("SELECT id, value FROM measures;"), "2|6.0\n");

  ordered_json j = JsonOut({"forget", "2"});
  EXPECT_EQ(KeysOf(j), (std::vector<std::string>{"id", "key", "now", "now_epoch"}));
  EXPECT_EQ(j["id"], 2);
  EXPECT_EQ(j["key"], "k");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM measures;"), "0\n");
}

TEST_F(MeasureTest, ForgetRefusals) {
  Stdout({"add", "k", "5"});
  Sqlite(db(),
         "INSERT INTO measures(project,key,value,taken_on,taken_at,created_at) "
         "VALUES('other','k',1,'2024-01-01',1,1);");
  const std::string before = Query(kEveryColumn);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"forget", "2"}, "measure #2 belongs to 'other', not 'proj'"},
      {{"forget", "99"}, "no measure #99"},
      {{"forget"}, "an id is required"},
      {{"forget", "abc"}, "\"abc\" is not a memory id"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message + "\n");
  }
  EXPECT_EQ(Query(kEveryColumn), before);
}

// --- the command line ---------------------------------------------------------

TEST_F(MeasureTest, UnknownSubCommandFailsBeforeTheStoreOpens) {
  for (const char* word : {"show", "ADD", "rm"}) {
    RunResult r = Run({word, "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "measure needs one of: add, series, list, limit, forget\n");
  }
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(MeasureTest, FlagListing) {
  RunResult r = Run({"-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Usage of measure:\n"
            "  -better string\n    \tup | down\n"
            "  -confidence string\n    \t\n"
            "  -date string\n    \twhen it was taken\n"
            "  -from string\n    \t\n"
            "  -high float\n    \tband ceiling\n"
            "  -json\n    \tmachine-readable JSON output\n"
            "  -label string\n    \t\n"
            "  -low float\n    \tband floor\n"
            "  -n int\n    \t\n"
            "  -note string\n    \t\n"
            "  -ref string\n    \t\n"
            "  -scope string\n    \t\n"
            "  -source string\n    \t (default \"session\")\n"
            "  -to string\n    \t\n"
            "  -unit string\n    \t\n"
            "  -why string\n    \t\n");
}

TEST_F(MeasureTest, InfiniteReadingsFromAnOlderStoreKeepTheOverviewWorking) {
  Stdout({"add", "k", "1", "--date", "2024-01-01"});
  Sqlite(db(),
         "INSERT INTO measures(project,key,value,taken_on,taken_at,created_at) "
         "VALUES('proj','k',9e999,'2024-01-02',1704146400,1);");
  const std::string out = Stdout({"list"});
  EXPECT_NE(out.find(" +Inf  ↑ +Inf since 2024-01-01   n=2"), std::string::npos) << out;
  ordered_json j = JsonOut({"list"});
  EXPECT_TRUE(j["measures"][0]["latest"].is_null());
  EXPECT_TRUE(j["measures"][0]["delta"].is_null());
  EXPECT_EQ(j["measures"][0]["previous"], 1);
  EXPECT_EQ(JsonOut({"series", "k"})["count"], 2);
}

}  // namespace
}  // namespace dovrel::testkit
