// Measures: numbers that only mean something as a series. Each reading is
// one row of `measures`; the readings of one key form a series, which may be
// judged against a band (`measure_limits`). This file holds the readings and
// bands as data, key normalisation, the per-key summary (trend arrow,
// direction, sparkline, breach) and its one-line rendering, which the brief,
// recall, doctor, map and the `measure` command all share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace dovrel {

// One reading: one row of `measures`.
struct Measure {
  int64_t id = 0;
  std::string project;
  std::string scope;
  std::string key;  // normalised (NormMeasureKey)
  std::string label;
  double value = 0;
  std::string unit;
  std::string taken_on;  // YYYY-MM-DD
  int64_t taken_at = 0;  // Unix seconds
  std::string source;
  std::string confidence;
  std::string ref;
  std::string note;
  int64_t created_at = 0;

  // The reading's JSON record, fields in the order above. A value JSON
  // cannot hold (an infinity kept by an older store) is written null.
  Json ToJson() const;
};

// The columns every reader of whole readings selects, in Measure's order.
extern const std::string_view kMeasureColumns;

// Reads the columns of kMeasureColumns from the current row of `stmt`.
Measure scanMeasure(const Statement& stmt);

// The band of one key. Without one, a series is recorded but never judged.
struct MeasureLimit {
  std::string key;
  std::optional<double> low;   // the floor
  std::optional<double> high;  // the ceiling
  std::string better;          // "up", "down" or ""
  std::string unit;
  std::string why;
  int64_t updated = 0;
};

// The judgement of one series.
struct MeasureSummary {
  std::string key;
  std::string label;  // the latest reading's label, or the key
  std::string unit;   // the latest reading's unit
  int64_t n = 0;
  double latest = 0;
  std::string latest_on;
  std::optional<double> previous;  // absent with a single reading
  std::string previous_on;
  std::optional<double> delta;  // latest - previous
  std::string arrow;            // "↑", "↓" or "→"
  std::string direction;        // "better", "worse" or ""
  double min = 0;
  double max = 0;
  double mean = 0;
  double first = 0;
  std::string first_on;
  std::string spark;   // sparkline of the last 24 values
  std::string breach;  // "below", "above" or ""
  std::optional<double> low;
  std::optional<double> high;
  std::string better;
  std::string why;

  bool breached() const { return !breach.empty(); }

  // The summary's JSON record: every field, in the order above, absent
  // optionals (and values JSON cannot hold) as null.
  Json ToJson() const;
};

// The key a user's text names: trimmed, lower-cased, accents stripped;
// every character but letters, decimal digits, "-", "." and "_" becomes
// "_", "-" becomes "_", and runs of "_" collapse with none at either end.
// "Cache Hit-Rate (%)" -> "cache_hit_rate"; "p95 latency.ms" ->
// "p95_latency.ms"; punctuation alone -> "".
std::string NormMeasureKey(std::string_view text);

// The readings of `key` in this project, oldest first (by taken_at, then
// id). A non-empty `scope` keeps the readings visible from it (ScopeFilter);
// non-empty days bound taken_on inclusively; `n` > 0 keeps only the newest
// n. Returns the query's error.
Result<std::vector<Measure>> measureSeries(Store& store, std::string_view key,
                                           std::string_view scope, std::string_view from_day,
                                           std::string_view to_day, int64_t n);

// `key`'s band in this project; nullopt when there is none or it cannot be
// read.
std::optional<MeasureLimit> measureLimit(Store& store, std::string_view key);

// The summary of `readings` (in series order) judged against `band`, for
// display: secrets in its label, unit and why are redacted (RedactSecrets).
// `readings` must not be empty.
MeasureSummary SummarizeSeries(std::string_view key, std::span<const Measure> readings,
                               const std::optional<MeasureLimit>& band);

// The summary of `readings` judged against the key's stored band; nullopt
// for no readings.
std::optional<MeasureSummary> measureSummary(Store& store, std::string_view key,
                                             std::span<const Measure> readings);

// How `value` lies against `band`: "below" under a floor, else "above" over
// a ceiling, else "" (a bound itself is inside the band, and so is NaN).
std::string BreachOf(double value, const std::optional<MeasureLimit>& band);

// The keys read in this project (visible from `scope` when it is not
// empty), most recently read first; among keys last read at the same
// moment, the one recorded last comes first. Empty on a query error.
std::vector<std::string> measureKeys(Store& store, std::string_view scope);

// The summary of every key's whole series visible from `scope` (all scopes
// when empty): breached ones first, then the longer series, otherwise in
// measureKeys order. A key whose series cannot be read is left out.
std::vector<MeasureSummary> measureOverview(Store& store, std::string_view scope);

// The summaries of measureOverview(scope) whose key, labels or notes hold
// one of the query's words (of two bytes or more; case and accents
// ignored), in overview order. Empty when the query has no such words.
std::vector<MeasureSummary> MeasuresMatching(Store& store, std::string_view query,
                                             std::string_view scope);

// One line for a series: prefix, "! " when breached, the label padded to 22
// characters, the latest value and unit, the change since the previous
// reading with its direction, "   n=<N>", and the breach with its bound.
std::string MeasureLine(const MeasureSummary& s, std::string_view prefix);

// A change as the lines print it: "+" before a rise ("+2.5", "+Inf"), a
// fall with its own minus sign ("-3").
std::string SignedDelta(double delta);

// One block glyph (U+2581..U+2588) per value, scaled from the lowest to the
// highest; "" for fewer than two values, the lowest glyph throughout when
// all are equal. An infinity takes the top or bottom glyph and NaN the
// bottom one, the finite values being scaled among themselves.
std::string sparkline(std::span<const double> values);

// `d` as a JSON number, or null when absent or not finite (JSON cannot
// spell an infinity, and an older store may hold one).
Json FiniteJson(const std::optional<double>& d);

// `text` padded with blanks to `width` characters (code points, so that a
// label with accents lines up with one without); longer texts unchanged.
std::string PadRight(std::string_view text, size_t width);
std::string PadLeft(std::string_view text, size_t width);

}  // namespace dovrel
