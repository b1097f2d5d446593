/*
 * Checks readings, bands and their summaries at two levels. The first tests build Measure rows and
 * bands in memory and pass them through SummarizeSeries and MeasureLine, so the expected arrows,
 * breaches and text follow from a few numbers. The later ones use a fixture that opens a store in
 * a temporary directory, inserts rows with plain SQL and reads them back through the query
 * functions, so ordering, scope and project filtering are tested against the database. The fixture
 * opens its store before the test body runs, and the tests must insert their rows before they
 * query.
 */
#include "activity/measures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/numfmt.h"
#include "base/timefmt.h"
#include "base/unicode.h"
#include "support.h"

namespace dovrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The sparkline glyph of level `i` (0..7): U+2581 upwards.
std::string Glyph(int i) {
  std::string out;
  AppendRune(out, static_cast<char32_t>(0x2581 + i));
  return out;
}

// Counts code points rather than bytes. The loop header has no step for pos because NextRune
// itself moves it past the character it reads, while n goes up once per character.
size_t Runes(const std::string& text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) NextRune(text, pos);
  return n;
}

// Readings of one key with the given values, one day apart from 2024-03-01.
std::vector<Measure> Readings(const std::vector<double>& values, std::string label = "") {
  // Only position gives these readings their order: taken_at stays 0 for all of them, so they suit
  // SummarizeSeries, which takes its input already in series order.
  std::vector<Measure> out;
  for (size_t i = 0; i < values.size(); ++i) {
    Measure m;
    m.id = static_cast<int64_t>(i) + 1;
    m.key = "k";
    m.label = label;
    m.value = values[i];
    // The index plus one is the day of the month: index 0 gives 2024-03-01 and index 29 gives
    // 2024-03-30. More than 31 values would run past the end of March.
    m.taken_on = fmt::format("2024-03-{:02d}", i + 1);
    out.push_back(m);
  }
  return out;
}

// An absent bound leaves that side of the band open, and an empty `better` means a change is
// neither good nor bad. The band's unit stays empty unless a test sets it.
MeasureLimit Band(std::optional<double> low, std::optional<double> high, std::string better = "",
                  std::string why = "") {
  MeasureLimit band;
  band.key = "k";
  band.low = low;
  band.high = high;
  band.better = better;
  band.why = why;
  return band;
}

// --- key normalisation --------------------------------------------------------

TEST(MeasureKey, Normalises) {
  // The first case shows the steps together: "Cache Hit-Rate (%)" is lower-cased, its blank and
  // hyphen become "_", and the tail " (%)" becomes four underscores that collapse and are then
  // dropped from the end. Accents go in Greek as well as in Latin text, but the letters themselves
  // are not transliterated.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Cache Hit-Rate (%)", "cache_hit_rate"},
      {"p95 latency.ms", "p95_latency.ms"},
      {"  Disk Used\t", "disk_used"},
      {"--a__b--c-", "a_b_c"},
      {"Température Moyenne", "temperature_moyenne"},
      {"Ελληνικά Μέτρα", "ελληνικα_μετρα"},
      {"v1.2-rc", "v1.2_rc"},
      {"٣ items", "٣_items"},  // an Arabic-Indic digit is a decimal digit
      {"!!!", ""},
      {"(%) - _", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormMeasureKey(c.in), c.want) << c.in;
}

// A key that is already normalised must survive a second pass, or a stored key could stop matching
// itself. "a..b" is included because dots are kept as they are; only runs of "_" collapse.
TEST(MeasureKey, IsIdempotent) {
  for (const char* text : {"Cache Hit-Rate (%)", "p95 latency.ms", "Température", "a..b"}) {
    const std::string once = NormMeasureKey(text);
    EXPECT_EQ(NormMeasureKey(once), once) << text;
  }
}

// --- sparkline ----------------------------------------------------------------

TEST(MeasureSparkline, EightRisingValuesGiveEveryGlyphInOrder) {
  // The range is 8 - 1 = 7, so value v lands exactly on level v - 1: 1 gives level 0 and 8 gives
  // level 7.
  std::string want;
  for (int i = 0; i < 8; ++i) want += Glyph(i);
  EXPECT_EQ(sparkline(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}), want);
}

// Two special cases come before any scaling: fewer than two values draw nothing, and equal values
// have a range of zero, which cannot be divided by, so they take the lowest glyph whatever their
// size or sign.
TEST(MeasureSparkline, ShortAndFlatSeries) {
  EXPECT_EQ(sparkline(std::vector<double>{}), "");
  EXPECT_EQ(sparkline(std::vector<double>{42}), "");
  EXPECT_EQ(sparkline(std::vector<double>{5, 5, 5}), Glyph(0) + Glyph(0) + Glyph(0));
  EXPECT_EQ(sparkline(std::vector<double>{-1, -1}), Glyph(0) + Glyph(0));
}

TEST(MeasureSparkline, LevelsFollowTheScale) {
  const std::vector<double> values = {10, 12.5, 11, 30, 17.2, 29.99, 10.01};
  const double lo = 10, hi = 30;
  std::string want;
  for (double v : values) {
    // Levels are truncated, not rounded, so only the maximum reaches the top glyph: 29.99 gives
    // 6.9965 and stays at 6, 17.2 gives 2.52 and so 2, and 12.5 gives 0.875 and so 0.
    want += Glyph(std::min(7, static_cast<int>(std::trunc((v - lo) / (hi - lo) * 7))));
  }
  EXPECT_EQ(sparkline(values), want);
}

TEST(MeasureSparkline, ExtremeFiniteValuesDoNotOverflow) {
  // max - min overflows to infinity here; the levels must still be 0, 3, 7.
  const double big = std::numeric_limits<double>::max();
  // Zero lies halfway up the scale, at 3.5, which truncates to level 3.
  EXPECT_EQ(sparkline(std::vector<double>{-big, 0, big}), Glyph(0) + Glyph(3) + Glyph(7));
}

TEST(MeasureSparkline, InfinitiesTakeTheEnds) {
  // The finite values 1 and 3 are scaled between themselves, so 3 takes the top glyph as the
  // finite maximum and shares it with the infinity.
  EXPECT_EQ(sparkline(std::vector<double>{1, kInf, 3}), Glyph(0) + Glyph(7) + Glyph(7));
  EXPECT_EQ(sparkline(std::vector<double>{-kInf, 2, 4}), Glyph(0) + Glyph(0) + Glyph(7));
  EXPECT_EQ(sparkline(std::vector<double>{kInf, -kInf}), Glyph(7) + Glyph(0));
  // Equality is decided before the rule for infinities: two equal infinities count as a flat
  // series and take the lowest glyph, not the top one.
  EXPECT_EQ(sparkline(std::vector<double>{kInf, kInf}), Glyph(0) + Glyph(0));
  EXPECT_EQ(sparkline(std::vector<double>{2, std::nan(""), 4}), Glyph(0) + Glyph(0) + Glyph(7));
}

// --- summary ------------------------------------------------------------------

TEST(MeasureSummary, SingleReading) {
  auto readings = Readings({7});
  // The band names a better direction and 7 lies inside it, yet the direction must stay empty
  // because there is no earlier reading to compare with.
  MeasureSummary s = SummarizeSeries("k", readings, Band(1, 10, "up"));
  EXPECT_EQ(s.n, 1);
  EXPECT_EQ(s.latest, 7);
  EXPECT_FALSE(s.previous);
  EXPECT_EQ(s.previous_on, "");
  EXPECT_FALSE(s.delta);
  EXPECT_EQ(s.arrow, "→");
  EXPECT_EQ(s.direction, "");
  EXPECT_EQ(s.spark, "");
  EXPECT_EQ(s.label, "k") << "an empty label falls back to the key";
  EXPECT_EQ(MeasureLine(s, "").find(" since"), std::string::npos);
  // With no unit, no change and no breach, the count follows the value directly after three
  // blanks.
  EXPECT_EQ(MeasureLine(s, ""), PadRight("k", 22) + " 7   n=1");
}

TEST(MeasureSummary, StatisticsCoverEveryReadingButTheSparkOnlyTheLast24) {
  std::vector<double> values;
  // The sine term keeps the series from rising steadily, so its extremes are not at the ends. The
  // minimum, about -90.9, is at index 5, just before the last 24 values; statistics taken over the
  // sparkline's window alone would miss it.
  for (int i = 0; i < 30; ++i) values.push_back(std::sin(i) * 100 + i);
  auto readings = Readings(values);
  MeasureSummary s = SummarizeSeries("k", readings, std::nullopt);

  double min = values[0], max = values[0], sum = 0;
  for (double v : values) {
    min = std::min(min, v);
    max = std::max(max, v);
    sum += v;
  }
  EXPECT_EQ(s.n, 30);
  EXPECT_EQ(s.min, min);
  EXPECT_EQ(s.max, max);
  // Compared with a small tolerance, since the mean may be added up in another way than this plain
  // sum and differ in its last bits.
  EXPECT_DOUBLE_EQ(s.mean, sum / 30);
  EXPECT_EQ(s.first, values[0]);
  EXPECT_EQ(s.first_on, "2024-03-01");
  EXPECT_EQ(s.latest, values[29]);
  EXPECT_EQ(s.latest_on, "2024-03-30");
  EXPECT_EQ(s.previous, values[28]);
  EXPECT_EQ(s.previous_on, "2024-03-29");
  EXPECT_EQ(s.delta, values[29] - values[28]);
  EXPECT_EQ(Runes(s.spark), 24u);
  // Dropping 6 of the 30 values leaves the last 24. The glyphs are scaled within that window, not
  // between the series' own min and max.
  EXPECT_EQ(s.spark, sparkline(std::vector<double>(values.begin() + 6, values.end())));
}

TEST(MeasureSummary, ArrowAndDirection) {
  // The arrow follows the sign of the change alone. The direction also needs a band with a
  // non-empty `better` and a change other than zero, so the same rise from 3 to 5 is better, worse
  // or unjudged depending on the band.
  struct Case {
    double prev, latest;
    std::optional<MeasureLimit> band;
    std::string arrow, direction;
  } cases[] = {
      {5, 3, Band(std::nullopt, std::nullopt, "down"), "↓", "better"},
      {3, 5, Band(std::nullopt, std::nullopt, "down"), "↑", "worse"},
      {3, 5, Band(std::nullopt, std::nullopt, "up"), "↑", "better"},
      {5, 3, Band(std::nullopt, std::nullopt, "up"), "↓", "worse"},
      {5, 3, Band(std::nullopt, std::nullopt, "sideways"), "↓", "better"},  // counts as down
      {3, 5, Band(1, 9), "↑", ""},                                          // no better
      {3, 5, std::nullopt, "↑", ""},                                        // no band
      {4, 4, Band(std::nullopt, std::nullopt, "up"), "→", ""},              // no change
  };
  for (const auto& c : cases) {
    auto readings = Readings({c.prev, c.latest});
    MeasureSummary s = SummarizeSeries("k", readings, c.band);
    EXPECT_EQ(s.arrow, c.arrow) << c.prev << " -> " << c.latest;
    EXPECT_EQ(s.direction, c.direction) << c.prev << " -> " << c.latest;
    EXPECT_EQ(s.delta, c.latest - c.prev);
  }
}

// Both bounds belong to the band: with 10 and 20, the values 10 and 20 pass while 9 is below and
// 21 is above.
TEST(MeasureSummary, BreachIsJudgedOnTheLatestValueOnly) {
  struct Case {
    double latest;
    std::string breach;
  } cases[] = {
      {10, ""}, {9, "below"}, {20, ""}, {21, "above"}, {15, ""},
  };
  for (const auto& c : cases) {
    // An earlier reading far outside the band does not count.
    auto readings = Readings({-1000, c.latest});
    MeasureSummary s = SummarizeSeries("k", readings, Band(10, 20));
    EXPECT_EQ(s.breach, c.breach) << c.latest;
  }
  // A band may have one side only. The same reading of 3 is below a floor of 5, above a ceiling of
  // 2, and never in breach without a band.
  auto only_floor = Readings({3});
  EXPECT_EQ(SummarizeSeries("k", only_floor, Band(5, std::nullopt)).breach, "below");
  EXPECT_EQ(SummarizeSeries("k", only_floor, Band(std::nullopt, 2)).breach, "above");
  EXPECT_EQ(SummarizeSeries("k", only_floor, std::nullopt).breach, "");
}

TEST(MeasureSummary, LabelAndUnitComeFromTheLatestReading) {
  auto readings = Readings({1, 2}, "Old Name");
  // The two readings and the band have three different units, so the result shows which one was
  // used: the latest reading's "GB", not the band's "TB".
  readings[0].unit = "MB";
  readings[1].unit = "GB";
  readings[1].label = "New Name";
  MeasureLimit band = Band(0, 5, "down", "keep it small");
  band.unit = "TB";
  MeasureSummary s = SummarizeSeries("k", readings, band);
  EXPECT_EQ(s.label, "New Name");
  EXPECT_EQ(s.unit, "GB");
  EXPECT_EQ(s.low, 0);
  EXPECT_EQ(s.high, 5);
  EXPECT_EQ(s.better, "down");
  EXPECT_EQ(s.why, "keep it small");
}

TEST(MeasureSummary, JsonHasEveryFieldInOrder) {
  auto readings = Readings({4});
  // One reading without a band leaves all four optional numbers absent at once. They must still
  // appear as null, so that the record has the same keys for every series.
  MeasureSummary s = SummarizeSeries("k", readings, std::nullopt);
  Json json = s.ToJson();
  const std::vector<std::string> want = {
      "key",   "label",  "unit",      "n",    "latest", "latest_on", "previous", "previous_on",
      "delta", "arrow",  "direction", "min",  "max",    "mean",      "first",    "first_on",
      "spark", "breach", "low",       "high", "better", "why"};
  EXPECT_EQ(json.keys(), want);
  for (const char* key : {"previous", "delta", "low", "high"}) {
    ASSERT_NE(json.Find(key), nullptr);
    EXPECT_TRUE(json.Find(key)->is_null()) << key;
  }
}

TEST(MeasureSummary, HugeAndInfiniteReadingsStillSummariseAndEncode) {
  const double big = std::numeric_limits<double>::max();
  // Adding the two values first would give infinity, and half of that is still infinite, so the
  // mean has to be computed without forming the plain sum.
  auto huge = Readings({big, big});
  MeasureSummary s = SummarizeSeries("k", huge, std::nullopt);
  EXPECT_EQ(s.mean, big) << "the sum overflows, the mean does not";

  // The last two readings are both infinite, so their difference is NaN. The summary then drops
  // the delta and shows the flat arrow, while the breach is still judged because infinity is over
  // the ceiling of 10.
  auto readings = Readings({1, kInf, kInf});
  s = SummarizeSeries("k", readings, Band(0, 10));
  EXPECT_FALSE(s.delta) << "inf - inf has no value";
  EXPECT_EQ(s.arrow, "→");
  EXPECT_EQ(s.breach, "above");
  EXPECT_EQ(Runes(s.spark), 3u);
  auto encoded = MarshalPy(s.ToJson());
  ASSERT_TRUE(encoded) << encoded.error().message();
  // Encoding must succeed with the value written as null, whereas the text line below can still
  // spell it out as "+Inf".
  EXPECT_NE(encoded->find("\"latest\": null"), std::string::npos) << *encoded;
  EXPECT_NE(MeasureLine(s, "").find("+Inf"), std::string::npos);
  EXPECT_TRUE(MarshalPy(readings[1].ToJson()));
}

// --- line ---------------------------------------------------------------------

TEST(MeasureLine, Layout) {
  // The change runs from 3 to 8, so the line says +5 and gives the day of the second reading,
  // 2024-03-02. The rise is worse because lower is better here, and 8 is over the ceiling of 7.
  auto readings = Readings({5, 3, 8}, "Disk");
  readings[2].unit = "GB";
  MeasureSummary s = SummarizeSeries("k", readings, Band(std::nullopt, 7, "down"));
  // "Disk" is four characters, padded to 22.
  EXPECT_EQ(MeasureLine(s, "  "), "  ! Disk" + std::string(18, ' ') +
                                      " 8 GB  ↑ +5 since 2024-03-02 (worse)   n=3   ABOVE 7");

  // The mirror case: a fall of 1.5 against a band that prefers rises, ending under the floor of 4.
  // Without a unit, the arrow follows the value after two blanks.
  readings = Readings({5, 3.5}, "Disk");
  s = SummarizeSeries("k", readings, Band(4, std::nullopt, "up"));
  EXPECT_EQ(MeasureLine(s, ""), "! Disk" + std::string(18, ' ') +
                                    " 3.5  ↓ -1.5 since 2024-03-01 (worse)   n=2   BELOW 4");
}

TEST(MeasureLine, PadsLabelsByCharacters) {
  // The labels differ in bytes per character: "温度" is two characters but six bytes, so padding by
  // bytes would leave its head short of 22 characters.
  for (const char* label : {"Temperature", "Température", "温度", "a"}) {
    auto readings = Readings({1}, label);
    const std::string line = MeasureLine(SummarizeSeries("k", readings, std::nullopt), "");
    const std::string head = line.substr(0, line.find(" 1   n=1"));
    EXPECT_EQ(Runes(head), 22u) << label;
  }
  // A label over the width is neither cut nor padded, so the value simply starts further right.
  const std::string long_label(30, 'x');
  auto readings = Readings({1}, long_label);
  EXPECT_EQ(MeasureLine(SummarizeSeries("k", readings, std::nullopt), ""), long_label + " 1   n=1");
}

TEST(MeasureLine, DeltaWithoutPreviousDayOmitsSince) {
  auto readings = Readings({1, 2});
  // Clearing the first reading's day leaves previous_on empty while the previous value remains, so
  // the change is still printed, without "since". No direction follows because there is no band.
  readings[0].taken_on = "";
  const std::string line = MeasureLine(SummarizeSeries("k", readings, std::nullopt), "");
  EXPECT_EQ(line, PadRight("k", 22) + " 2  ↑ +1   n=2");
}

// --- against a store ----------------------------------------------------------

class MeasureStore : public ::testing::Test {
 protected:
  // A failed assertion here makes the test framework skip the test body, so the tests can use
  // store() without checking that it was opened.
  void SetUp() override {
    Env env;
    env.here = dir_.path();
    env.db_path = dir_ / "kestrin.db";
    env.global_db = dir_ / "spine.db";
    env.project = "app";
    env.ctx = &ctx_;
    auto store = Open(env);
    ASSERT_TRUE(store) << store.error().message();
    // The store is moved out of the local result, which ends with this function, into the member
    // that lasts for the whole test.
    store_.emplace(std::move(*store));
  }

  // One reading to insert; taken_on is the local day of `at`.
  struct Reading {
    Reading(std::string k, double v, int64_t t) : key(std::move(k)), value(v), at(t) {}
    // The setters return the object itself so that they can be chained inside a call to Add. The
    // temporary lives until that call ends, which is long enough because Add takes it by reference
    // and keeps nothing.
    Reading& In(std::string s) {
      scope = std::move(s);
      return *this;
    }
    Reading& Of(std::string p) {
      project = std::move(p);
      return *this;
    }
    Reading& Labelled(std::string l) {
      label = std::move(l);
      return *this;
    }
    Reading& Noted(std::string n) {
      note = std::move(n);
      return *this;
    }

    std::string key;
    double value;
    int64_t at;
    std::string scope = "global";
    std::string project = "app";
    std::string label;
    std::string note;
  };

  // Inserts directly, without normalising the key, so tests must pass keys in their normalised
  // form. The one time `at` supplies the day, the moment of reading and the creation time; columns
  // not named here keep their defaults.
  void Add(const Reading& r) {
    ASSERT_TRUE(store_->db.Run(
        "INSERT INTO measures(project,scope,key,label,value,taken_on,taken_at,note,created_at) "
        "VALUES(?,?,?,?,?,?,?,?,?)",
        r.project, r.scope, r.key, r.label, r.value, Day(r.at), r.at, r.note, r.at));
  }

  // An empty optional is stored as NULL, which leaves that side of the band open. The band belongs
  // to project "app", the one the store is opened for.
  void SetBand(const std::string& key, std::optional<double> low, std::optional<double> high) {
    ASSERT_TRUE(store_->db.Run(
        "INSERT INTO measure_limits(project,key,low,high,updated_at) VALUES('app',?,?,?,1)", key,
        low, high));
  }

  static std::vector<double> Values(const std::vector<Measure>& readings) {
    std::vector<double> out;
    for (const Measure& m : readings) out.push_back(m.value);
    return out;
  }

  static std::vector<std::string> Keys(const std::vector<MeasureSummary>& summaries) {
    std::vector<std::string> out;
    for (const MeasureSummary& s : summaries) out.push_back(s.key);
    return out;
  }

  Store& store() { return *store_; }

  // Declaration order matters: members are destroyed in reverse, so the store goes first, while
  // the context it was opened with and the directory holding its files still exist.
  testkit::TempDir dir_;
  std::string warnings_;
  CallContext ctx_ = testkit::TestContext(&warnings_);
  std::optional<Store> store_;
  // Noon of consecutive days, far from any daylight-saving change.
  const int64_t day0_ = 1717232400;  // 2024-06-01 12:00 in Athens
  static constexpr int64_t kDay = 86400;
};

TEST_F(MeasureStore, SeriesIsOldestFirstAndFiltered) {
  // The rows are inserted out of order on purpose. Values 2 and 9 share one moment, so their order
  // comes from the row id, and 99 and 5 must not appear because they belong to another project and
  // another key.
  Add(Reading("k", 3, day0_ + 2 * kDay));
  Add(Reading("k", 1, day0_));
  Add(Reading("k", 2, day0_ + kDay).In("infra"));
  Add(Reading("k", 9, day0_ + kDay).In("web"));
  Add(Reading("k", 99, day0_).Of("other"));
  Add(Reading("other_key", 5, day0_));

  auto all = measureSeries(store(), "k", "", "", "", 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(Values(*all), (std::vector<double>{1, 2, 9, 3}));

  auto scoped = measureSeries(store(), "k", "infra:db", "", "", 0);
  ASSERT_TRUE(scoped);
  EXPECT_EQ(Values(*scoped), (std::vector<double>{1, 2, 3})) << "infra:db sees infra and global";

  auto global = measureSeries(store(), "k", "global", "", "", 0);
  EXPECT_EQ(Values(*global), (std::vector<double>{1, 3}));

  // A scope may also be a pattern: "w*" lets in the reading from "web", and the global readings 1
  // and 3 stay visible beside it.
  auto glob = measureSeries(store(), "k", "w*", "", "", 0);
  EXPECT_EQ(Values(*glob), (std::vector<double>{1, 9, 3}));

  auto window = measureSeries(store(), "k", "", Day(day0_ + kDay), Day(day0_ + kDay), 0);
  EXPECT_EQ(Values(*window), (std::vector<double>{2, 9})) << "both days inclusive";

  auto from = measureSeries(store(), "k", "", Day(day0_ + kDay), "", 0);
  EXPECT_EQ(Values(*from), (std::vector<double>{2, 9, 3}));
}

TEST_F(MeasureStore, SeriesKeepsTheNewestN) {
  for (int i = 0; i < 10; ++i) Add(Reading("k", static_cast<double>(i), day0_ + i * kDay));
  // The limit picks the newest three, but they still come back oldest first. A limit above the
  // length returns everything, and a negative one acts like 0, meaning no limit.
  auto last3 = measureSeries(store(), "k", "", "", "", 3);
  EXPECT_EQ(Values(*last3), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(Values(*measureSeries(store(), "k", "", "", "", 10)).size(), 10u);
  EXPECT_EQ(Values(*measureSeries(store(), "k", "", "", "", 50)).size(), 10u);
  EXPECT_EQ(Values(*measureSeries(store(), "k", "", "", "", -1)).size(), 10u);
}

TEST_F(MeasureStore, SameMomentKeepsInsertionOrder) {
  Add(Reading("k", 1, day0_));
  Add(Reading("k", 2, day0_));
  EXPECT_EQ(Values(*measureSeries(store(), "k", "", "", "", 0)), (std::vector<double>{1, 2}));
}

TEST_F(MeasureStore, BandReadsNullBoundsAsAbsent) {
  EXPECT_FALSE(measureLimit(store(), "k"));
  // Only the ceiling is set, so the band exists but its floor must read as absent rather than as
  // 0, which would put negative readings in breach.
  SetBand("k", std::nullopt, 5);
  auto band = measureLimit(store(), "k");
  ASSERT_TRUE(band);
  EXPECT_FALSE(band->low);
  EXPECT_EQ(band->high, 5);
  EXPECT_FALSE(measureLimit(store(), "other"));
}

TEST_F(MeasureStore, KeysAreMostRecentlyReadFirst) {
  Add(Reading("a", 1, day0_ + 2 * kDay));
  Add(Reading("b", 1, day0_ + 3 * kDay));
  Add(Reading("c", 1, day0_ + kDay));
  Add(Reading("a", 1, day0_));  // an older reading does not move a
  Add(Reading("d", 1, day0_ + 5 * kDay).In("web"));
  Add(Reading("e", 1, day0_ + 9 * kDay).Of("other"));
  // A key is placed by its newest reading, not its last inserted one: d is at day 5, b at 3, a at
  // 2 and c at 1. Key e belongs to another project, and d drops out of the "global" view because
  // it was read in "web".
  EXPECT_EQ(measureKeys(store(), ""), (std::vector<std::string>{"d", "b", "a", "c"}));
  EXPECT_EQ(measureKeys(store(), "global"), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(MeasureStore, KeysReadAtTheSameMomentPutTheLastRecordedFirst) {
  // Readings dated to an earlier day all share its midnight.
  Add(Reading("z", 1, day0_));
  Add(Reading("a", 1, day0_));
  Add(Reading("m", 1, day0_));
  // The expected order is the reverse of insertion. The names are chosen so that it is neither
  // alphabetical nor reverse alphabetical, so a sort by name could not pass.
  EXPECT_EQ(measureKeys(store(), ""), (std::vector<std::string>{"m", "a", "z"}));
}

TEST_F(MeasureStore, OverviewPutsBreachesFirstThenLongerSeries) {
  // Key order (most recent first): fresh, long, short, breached, also_breached.
  Add(Reading("also_breached", 50, day0_));
  Add(Reading("breached", 1, day0_ + kDay));
  Add(Reading("short", 1, day0_ + 2 * kDay));
  for (int i = 0; i < 3; ++i) Add(Reading("long", 1, day0_ + (3 + i) * kDay));
  Add(Reading("fresh", 1, day0_ + 9 * kDay));
  SetBand("breached", 5, std::nullopt);
  SetBand("also_breached", std::nullopt, 10);

  auto overview = measureOverview(store(), "");
  // A breach outranks both length and recency: the two breached keys are the oldest here and have
  // one reading each. Between them the more recent comes first. Then "long" leads with three
  // readings, and "fresh" precedes "short" because they tie on length and it was read later.
  EXPECT_EQ(Keys(overview),
            (std::vector<std::string>{"breached", "also_breached", "long", "fresh", "short"}));
  EXPECT_EQ(overview[0].breach, "below");
  EXPECT_EQ(overview[2].n, 3);
  EXPECT_TRUE(measureOverview(store(), "nothing:here").size() == 5u)
      << "global readings are visible from every scope";
}

TEST_F(MeasureStore, MatchingLooksAtKeyLabelAndNotes) {
  Add(Reading("p95_latency", 120, day0_).Labelled("API Latença"));
  Add(Reading("disk_used", 5, day0_ + kDay).Noted("after the Postgres vacuum"));
  Add(Reading("balance", 900, day0_ + 2 * kDay));
  // This note sits on a key that "app" also uses, so the "postgres" query would wrongly return
  // "balance" if notes were searched across projects.
  Add(Reading("balance", 1, day0_).Of("other").Noted("postgres"));

  struct Case {
    std::string query;
    std::vector<std::string> keys;
  } cases[] = {
      {"latency", {"p95_latency"}},                // the key
      {"LATENCA please", {"p95_latency"}},         // the label, case and accents ignored
      {"postgres", {"disk_used"}},                 // a note; another project's note does not count
      {"disk balance", {"balance", "disk_used"}},  // any word, in overview order
      {"bal", {"balance"}},                        // a substring
      {"a b c", {}},                               // one-byte words are dropped
      {"?!", {}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Keys(MeasuresMatching(store(), c.query, "")), c.keys) << c.query;
  }
}

}  // namespace
}  // namespace dovrel
