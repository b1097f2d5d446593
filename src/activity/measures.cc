/*
 * Reads stored measures and turns them into judged series. measureKeys names the series,
 * measureSeries loads one of them oldest first, and SummarizeSeries compares its last two
 * readings, applies the band and draws the sparkline; measureOverview and MeasuresMatching chain
 * these steps for listings and searches. The ascending order matters throughout, because the last
 * element is taken as the latest reading. Nothing here writes to the store. measureSeries returns
 * database errors, while the key, band and note lookups answer a failed read with less or no data.
 */
#include "activity/measures.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/numfmt.h"
#include "base/text.h"
#include "base/unicode.h"
#include "memory/record.h"
#include "memory/secrets.h"

namespace dovrel {

// scanMeasure reads these columns by position, so a change in their order or number must be made
// in both places.
const std::string_view kMeasureColumns =
    "id, project, scope, key, label, value, unit, taken_on, taken_at,\n\tsource, confidence, ref, "
    "note, created_at";

namespace {

// The sparkline covers this many of the newest values.
constexpr size_t kSparkValues = 24;
// Labels and notes of one key that matching looks at.
constexpr std::string_view kMatchTextSQL =
    "SELECT DISTINCT label, note FROM measures WHERE project=? AND key=? AND (label != '' OR note "
    "!= '') LIMIT 40";

// A WHERE clause with its text arguments, which reach SQL only as bound
// parameters.
struct Conditions {
  // The two lists must be extended in step: placeholders are numbered from left to right across
  // the joined text, and each argument has to stand at the position of its `?`.
  std::vector<std::string> sql;
  std::vector<std::string> args;

  void Add(std::string condition, std::string_view arg) {
    sql.push_back(std::move(condition));
    args.emplace_back(arg);
  }
  // The scope condition of ScopeFilter, added only for a non-empty scope.
  void AddScope(std::string_view scope) {
    if (scope.empty()) return;
    SqlFilter filter = ScopeFilter(scope, "measures");
    sql.push_back(std::move(filter.sql));
    // One scope condition may bring several arguments, so the lists need not be equally long.
    args.insert(args.end(), filter.args.begin(), filter.args.end());
  }
  std::string Joined() const { return Join(sql, " AND "); }
};

Status BindTexts(Statement& stmt, const std::vector<std::string>& args) {
  // SQLite numbers parameters from 1, the vector from 0.
  for (size_t i = 0; i < args.size(); ++i) TRY(stmt.Bind(static_cast<int>(i) + 1, args[i]));
  return Ok();
}

// Query words and searched text must both pass through this, so that `CAFÉ` and `cafe` compare
// equal.
std::string Folded(std::string_view text) { return StripAccents(LowerSimple(text)); }

// Changes only a to z and leaves the bytes of multi-byte characters alone, whatever the locale.
std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A missing delta and a delta of zero look alike: both give the flat arrow.
std::string ArrowOf(const std::optional<double>& delta) {
  if (delta && *delta > 0) return "↑";
  if (delta && *delta < 0) return "↓";
  return "→";
}

// Any `better` other than "up" counts as "down".
std::string DirectionOf(const std::optional<double>& delta,
                        const std::optional<MeasureLimit>& band) {
  // With `better` set to down, a delta of -3 compares false with false and gives "better", and +3
  // gives "worse". Without a change or a declared direction there is no verdict.
  if (!delta || *delta == 0 || !band || band->better.empty()) return "";
  return (*delta > 0) == (band->better == "up") ? "better" : "worse";
}

// Fills n, min, max, mean, first and the sparkline from every reading.
void SummarizeValues(std::span<const Measure> readings, MeasureSummary& s) {
  // The readings must not be empty: the extremes are dereferenced and front() is read without a
  // check.
  std::vector<double> values;
  values.reserve(readings.size());
  for (const Measure& m : readings) values.push_back(m.value);
  const auto count = static_cast<double>(values.size());
  double sum = 0;
  for (double v : values) sum += v;
  s.n = static_cast<int64_t>(values.size());
  s.min = *std::ranges::min_element(values);
  s.max = *std::ranges::max_element(values);
  s.mean = sum / count;
  if (!std::isfinite(s.mean) &&
      std::ranges::all_of(values, [](double v) { return std::isfinite(v); })) {
    // The sum of large finite readings overflowed; their mean still exists.
    s.mean = 0;
    // Dividing before adding keeps the partial sums in range: two readings of 1e308 add up to
    // infinity, but 5e307 + 5e307 gives 1e308.
    for (double v : values) s.mean += v / count;
  }
  s.first = readings.front().value;
  s.first_on = readings.front().taken_on;
  // Of 30 readings the first 6 are skipped and the newest 24 drawn, while the extremes and the
  // mean still cover all 30.
  const size_t skip = values.size() > kSparkValues ? values.size() - kSparkValues : 0;
  s.spark = sparkline(std::span<const double>(values).subspan(skip));
}

// The glyph index of `v` in a sparkline whose finite values span lo..hi.
size_t SparkLevel(double v, double lo, double hi) {
  // Non-finite values are settled first because the arithmetic below needs finite operands.
  if (std::isnan(v) || v == -INFINITY) return 0;
  if (v == INFINITY) return 7;
  double span = hi - lo;
  double offset = v - lo;
  if (!std::isfinite(span)) {
    // Extreme finite values overflow the difference; halving both sides
    // is exact and keeps their ratio.
    span = hi / 2 - lo / 2;
    offset = v / 2 - lo / 2;
  }
  // A lone finite value among infinities leaves a span of 0, which must not reach the division.
  if (!(span > 0)) return 0;
  // Between 0 and 10, a value of 5 gives 5 / 10 * 7 = 3.5 and so glyph 3, while 10 gives 7, the
  // last of the eight.
  const double level = std::trunc(offset / span * 7);
  if (!(level > 0)) return 0;
  return static_cast<size_t>(std::min(level, 7.0));
}

// The key's labels and notes, folded, for matching; empty when they
// cannot be read.
std::string NotesText(Store& store, std::string_view key) {
  auto stmt = store.db.Prepare(kMatchTextSQL);
  // A failure at any step gives an empty text instead of a partial one, and the series can then be
  // found by its key and label alone.
  if (!stmt || !stmt->BindAll(store.env.project, key)) return "";
  std::string text;
  for (;;) {
    auto has_row = stmt->Step();
    if (!has_row) return "";
    if (!*has_row) return text;
    text += " " + stmt->Text(0) + " " + stmt->Text(1);
  }
}

// The query's words: folded, split at everything but letters, decimal
// digits and "_", one-byte words dropped.
std::vector<std::string> QueryWords(std::string_view query) {
  const std::string folded = Folded(query);
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    // The test counts bytes: "a" is dropped, but a single non-ASCII letter takes at least two
    // bytes in UTF-8 and is kept.
    if (word.size() > 1) words.push_back(word);
    word.clear();
  };
  // NextRune moves pos past the character it decodes, so start to pos is that character's byte
  // range. `CPU load, p95` yields cpu, load and p95.
  for (size_t pos = 0; pos < folded.size();) {
    const size_t start = pos;
    const char32_t rune = NextRune(folded, pos);
    if (IsLetter(rune) || IsDecimalDigit(rune) || rune == U'_') {
      word.append(folded, start, pos - start);
    } else {
      flush();
    }
  }
  // The last word has no separator after it, so it is closed here.
  flush();
  return words;
}

}  // namespace

// Texts are written as they stand; a caller that shows the record redacts them first, as Series
// does.
Json Measure::ToJson() const {
  Json record = Json::Record();
  record.Add("id", Json(id));
  record.Add("project", Json(project));
  record.Add("scope", Json(scope));
  record.Add("key", Json(key));
  record.Add("label", Json(label));
  record.Add("value", FiniteJson(value));
  record.Add("unit", Json(unit));
  record.Add("taken_on", Json(taken_on));
  record.Add("taken_at", Json(taken_at));
  record.Add("source", Json(source));
  record.Add("confidence", Json(confidence));
  record.Add("ref", Json(ref));
  record.Add("note", Json(note));
  record.Add("created_at", Json(created_at));
  return record;
}

// The statement must stand on a row of a query that selects kMeasureColumns.
Measure scanMeasure(const Statement& stmt) {
  Measure m;
  m.id = stmt.Int(0);
  m.project = stmt.Text(1);
  m.scope = stmt.Text(2);
  m.key = stmt.Text(3);
  m.label = stmt.Text(4);
  m.value = stmt.Double(5);
  m.unit = stmt.Text(6);
  m.taken_on = stmt.Text(7);
  m.taken_at = stmt.Int(8);
  m.source = stmt.Text(9);
  m.confidence = stmt.Text(10);
  m.ref = stmt.Text(11);
  m.note = stmt.Text(12);
  m.created_at = stmt.Int(13);
  return m;
}

// A lone reading has no previous value or delta, and a band may lack a bound. FiniteJson gives
// those an empty Json value, so the fields are the same for every summary.
Json MeasureSummary::ToJson() const {
  Json record = Json::Record();
  record.Add("key", Json(key));
  record.Add("label", Json(label));
  record.Add("unit", Json(unit));
  record.Add("n", Json(n));
  record.Add("latest", FiniteJson(latest));
  record.Add("latest_on", Json(latest_on));
  record.Add("previous", FiniteJson(previous));
  record.Add("previous_on", Json(previous_on));
  record.Add("delta", FiniteJson(delta));
  record.Add("arrow", Json(arrow));
  record.Add("direction", Json(direction));
  record.Add("min", FiniteJson(min));
  record.Add("max", FiniteJson(max));
  record.Add("mean", FiniteJson(mean));
  record.Add("first", FiniteJson(first));
  record.Add("first_on", Json(first_on));
  record.Add("spark", Json(spark));
  record.Add("breach", Json(breach));
  record.Add("low", FiniteJson(low));
  record.Add("high", FiniteJson(high));
  record.Add("better", Json(better));
  record.Add("why", Json(why));
  return record;
}

// Makes different spellings of a name meet in one key. `Page-Load  (p95)` is mapped to
// page_load___p95_ and ends as page_load_p95. Text without a letter, digit or dot gives an empty
// key, which the callers have to handle.
std::string NormMeasureKey(std::string_view text) {
  const std::string folded = StripAccents(LowerSimple(TrimSpace(text)));
  std::string mapped;
  for (size_t pos = 0; pos < folded.size();) {
    const size_t start = pos;
    const char32_t rune = NextRune(folded, pos);
    if (IsLetter(rune) || IsDecimalDigit(rune) || rune == U'.') {
      mapped.append(folded, start, pos - start);
    } else {
      // "-", "_" and everything else separate the key's words alike.
      mapped += '_';
    }
  }
  std::vector<std::string> pieces;
  // Dropping the empty pieces collapses runs of separators and trims both ends.
  for (std::string& piece : Split(mapped, "_")) {
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return Join(pieces, "_");
}

Result<std::vector<Measure>> measureSeries(Store& store, std::string_view key,
                                           std::string_view scope, std::string_view from_day,
                                           std::string_view to_day, int64_t n) {
  Conditions where;
  where.Add("project=?", store.env.project);
  where.Add("key=?", key);
  where.AddScope(scope);
  // Both days are inclusive and compared as text, so they must have the format in which taken_on
  // is stored.
  if (!from_day.empty()) where.Add("taken_on >= ?", from_day);
  if (!to_day.empty()) where.Add("taken_on <= ?", to_day);
  // The id settles the order of readings with the same moment, as backdated readings of one day
  // have; without it the latest reading could vary between runs.
  const std::string sql =
      fmt::format("SELECT {} FROM measures WHERE {} ORDER BY taken_at ASC, id ASC", kMeasureColumns,
                  where.Joined());

  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(sql));
  TRY(BindTexts(stmt, where.args));
  std::vector<Measure> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) break;
    rows.push_back(scanMeasure(stmt));
  }
  // The newest rows are at the end: with 5 rows and n = 2 the first 3 are erased. An n of 0 or
  // less keeps all, and testing the sign first stops a negative n from becoming a huge size in the
  // cast.
  if (n > 0 && static_cast<size_t>(n) < rows.size()) {
    rows.erase(rows.begin(), rows.end() - n);
  }
  return rows;
}

// A failed read and an undeclared band both give nullopt, and a series without a band is never in
// breach.
std::optional<MeasureLimit> measureLimit(Store& store, std::string_view key) {
  auto stmt = store.db.Prepare(
      "SELECT key, low, high, better, unit, why, updated_at FROM measure_limits WHERE project=? "
      "AND key=?");
  if (!stmt || !stmt->BindAll(store.env.project, key)) return std::nullopt;
  auto has_row = stmt->Step();
  if (!has_row || !*has_row) return std::nullopt;
  MeasureLimit band;
  band.key = stmt->Text(0);
  // SQLite reads a NULL number as 0, so without this test an undeclared floor would become a floor
  // of 0 and every negative reading a breach.
  if (!stmt->IsNull(1)) band.low = stmt->Double(1);
  if (!stmt->IsNull(2)) band.high = stmt->Double(2);
  band.better = stmt->Text(3);
  band.unit = stmt->Text(4);
  band.why = stmt->Text(5);
  band.updated = stmt->Int(6);
  return band;
}

// The bounds belong to the band: with low 10 and high 20, both 10 and 20 pass, 9.9 is below and
// 20.1 is above.
std::string BreachOf(double value, const std::optional<MeasureLimit>& band) {
  if (!band) return "";
  if (band->low && value < *band->low) return "below";
  if (band->high && value > *band->high) return "above";
  return "";
}

// Needs at least one reading, oldest first; measureSummary and Series rule out an empty series
// before calling. For 10 then 12 under a band where down is better, the delta is 2, the arrow
// points up and the direction is "worse".
MeasureSummary SummarizeSeries(std::string_view key, std::span<const Measure> readings,
                               const std::optional<MeasureLimit>& band) {
  const Measure& last = readings.back();
  MeasureSummary s;
  s.key = key;
  // Label and unit follow the latest reading, so a new label applies to the whole series as soon
  // as one reading carries it.
  s.label = last.label.empty() ? std::string(key) : last.label;
  s.unit = last.unit;
  s.latest = last.value;
  s.latest_on = last.taken_on;
  if (readings.size() >= 2) {
    const Measure& prev = readings[readings.size() - 2];
    s.previous = prev.value;
    s.previous_on = prev.taken_on;
    // Two infinities of one sign have no difference to speak of.
    const double delta = last.value - prev.value;
    if (!std::isnan(delta)) s.delta = delta;
  }
  s.arrow = ArrowOf(s.delta);
  s.direction = DirectionOf(s.delta, band);
  SummarizeValues(readings, s);
  s.breach = BreachOf(last.value, band);
  if (band) {
    s.low = band->low;
    s.high = band->high;
    s.better = band->better;
    s.why = band->why;
  }
  // A summary is only ever shown (recall, the measure listing, the brief).
  RedactEach({&s.label, &s.unit, &s.why});
  return s;
}

std::optional<MeasureSummary> measureSummary(Store& store, std::string_view key,
                                             std::span<const Measure> readings) {
  if (readings.empty()) return std::nullopt;
  return SummarizeSeries(key, readings, measureLimit(store, key));
}

std::vector<std::string> measureKeys(Store& store, std::string_view scope) {
  Conditions where;
  where.Add("project=?", store.env.project);
  where.AddScope(scope);
  // Readings dated to an earlier day all share its midnight, so ties are
  // common; the key recorded last then counts as the more recent.
  const std::string sql = fmt::format(
      "SELECT key, MAX(taken_at) t FROM measures WHERE {} GROUP BY key ORDER BY t DESC, MAX(id) "
      "DESC",
      where.Joined());
  // A failed prepare or bind leaves this empty, and a failed step ends it with the keys gathered
  // so far.
  std::vector<std::string> keys;
  auto stmt = store.db.Prepare(sql);
  if (!stmt || !BindTexts(*stmt, where.args)) return keys;
  for (;;) {
    auto has_row = stmt->Step();
    if (!has_row || !*has_row) return keys;
    keys.push_back(stmt->Text(0));
  }
}

std::vector<MeasureSummary> measureOverview(Store& store, std::string_view scope) {
  std::vector<MeasureSummary> summaries;
  // Each series is read in the scope that listed its key. The band is looked up by project and key
  // only, so the same limits apply in every scope.
  for (const std::string& key : measureKeys(store, scope)) {
    auto readings = measureSeries(store, key, scope, "", "", 0);
    if (!readings) continue;
    if (auto summary = measureSummary(store, key, *readings)) {
      summaries.push_back(std::move(*summary));
    }
  }
  // Breached series come first, then those with more readings. The sort must be stable so that
  // ties keep the newest-first order of measureKeys.
  std::ranges::stable_sort(summaries, [](const MeasureSummary& a, const MeasureSummary& b) {
    if (a.breached() != b.breached()) return a.breached();
    return a.n > b.n;
  });
  return summaries;
}

std::vector<MeasureSummary> MeasuresMatching(Store& store, std::string_view query,
                                             std::string_view scope) {
  const std::vector<std::string> words = QueryWords(query);
  std::vector<MeasureSummary> matches;
  // A query without usable words matches nothing; it does not fall back to the full overview.
  if (words.empty()) return matches;
  for (MeasureSummary& s : measureOverview(store, scope)) {
    // Key, label and notes are folded together here, just as the query words were. NotesText
    // starts with a space, which keeps the label from running into the first stored text.
    const std::string text = Folded(s.key + " " + s.label + NotesText(store, s.key));
    // One word is enough, and it may sit inside a longer one: `load` finds page_load and upload
    // alike.
    const bool hit = std::ranges::any_of(
        words, [&](const std::string& w) { return text.find(w) != std::string::npos; });
    if (hit) matches.push_back(std::move(s));
  }
  return matches;
}

// The change is left out for a series without a delta, and the breach is shown twice: as a leading
// mark and at the end with the bound that was crossed.
std::string MeasureLine(const MeasureSummary& s, std::string_view prefix) {
  std::string line = fmt::format("{}{}{} {}", prefix, s.breached() ? "! " : "",
                                 PadRight(s.label, 22), PyG(s.latest));
  if (!s.unit.empty()) line += " " + s.unit;
  if (s.delta) {
    line += fmt::format("  {} {}", s.arrow, SignedDelta(*s.delta));
    if (!s.previous_on.empty()) line += " since " + s.previous_on;
    if (!s.direction.empty()) line += " (" + s.direction + ")";
  }
  line += fmt::format("   n={}", s.n);
  if (s.breached()) {
    const std::optional<double>& bound = s.breach == "above" ? s.high : s.low;
    line += fmt::format("   {} {}", AsciiUpper(s.breach), bound ? PyG(*bound) : "");
  }
  return line;
}

// Only a positive number needs a sign added, since a negative one brings its own and zero takes
// none.
std::string SignedDelta(double delta) {
  // PyG already writes a positive infinity as "+Inf".
  if (delta > 0 && std::isfinite(delta)) return "+" + PyG(delta);
  return PyG(delta);
}

std::string sparkline(std::span<const double> values) {
  static constexpr std::array<std::string_view, 8> kGlyphs = {"▁", "▂", "▃", "▄",
                                                              "▅", "▆", "▇", "█"};
  if (values.size() < 2) return "";
  std::string out;
  // A flat series such as 5, 5, 5 is drawn with the lowest glyph throughout. Equal infinities end
  // here too.
  if (std::ranges::all_of(values, [&](double v) { return v == values.front(); })) {
    for (size_t i = 0; i < values.size(); ++i) out += kGlyphs[0];
    return out;
  }
  // Infinities stay out of the range; with one of them as an end, the finite values could no
  // longer be told apart.
  double lo = INFINITY;
  double hi = -INFINITY;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  for (double v : values) out += kGlyphs[SparkLevel(v, lo, hi)];
  return out;
}

// JSON has no infinity or NaN, so these become the same empty value as an absent number.
Json FiniteJson(const std::optional<double>& d) {
  return d && std::isfinite(*d) ? Json(*d) : Json();
}

// Width is counted in characters, not bytes, so accented text still lines up. Text already as wide
// as the column is returned whole, never cut.
std::string PadLeft(std::string_view text, size_t width) {
  const size_t count = RuneCount(text);
  std::string out = count < width ? std::string(width - count, ' ') : "";
  out += text;
  return out;
}

}  // namespace dovrel
