/*
 * Carries out the sub-commands of `measure` for the current project. MeasureCommand picks a
 * handler by the sub-command's name; the handler normalises the key, validates, reads or writes
 * through the store, then builds a text and a JSON form of one result and passes both to Out with
 * the json flag. In the three handlers that write, the refusals stand before the write, so a
 * refused command leaves the tables as they were. Summaries are not stored: after adding a reading
 * or setting a band, the readings are loaded again and judged by the band now in the store.
 */
#include "activity/measure_command.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "activity/measures.h"
#include "base/json.h"
#include "base/numfmt.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "memory/record.h"
#include "memory/secrets.h"

namespace dovrel {
namespace {

// AddReading binds its values in exactly this column order, so a new column means changing the
// list, the placeholders and that call together.
constexpr std::string_view kInsertReading =
    "INSERT INTO measures(project,scope,key,label,value,unit,taken_on,taken_at,source,confidence,"
    "ref,note,created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)";
// A project holds one band per key, so a second declaration rewrites the existing row. The listed
// columns are overwritten with no merging in SQL, which is why SetBand fills in the stored bounds,
// direction and reason first.
constexpr std::string_view kUpsertBand =
    "INSERT INTO measure_limits(project,key,low,high,better,unit,why,updated_at) "
    "VALUES(?,?,?,?,?,?,?,?) ON CONFLICT(project,key) DO UPDATE SET low=excluded.low, "
    "high=excluded.high, better=excluded.better, why=excluded.why, updated_at=excluded.updated_at";

// An infinity or NaN cannot be summarised, drawn or written as JSON, so it
// never enters the store.
Status RequireFinite(double value) {
  if (std::isfinite(value)) return Ok();
  return Fail("{} is not a number", Quote(PyG(value)));
}
// A bound that was not given has nothing to check. The dereferenced double selects the overload
// above, so this is not a recursion.
Status RequireFinite(const std::optional<double>& value) {
  return value ? RequireFinite(*value) : Ok();
}

// Makes an empty normalised key an error that repeats what was typed. `--` normalises to nothing
// and is refused, while `Page Load` becomes page_load.
Result<std::string> MeasureKeyOf(std::string_view typed) {
  std::string key = NormMeasureKey(typed);
  if (key.empty()) return Fail("could not read a measure name from {}", Repr(typed));
  return key;
}

// An undeclared bound prints as nothing, which keeps it apart from a declared bound of 0.
std::string BoundText(const std::optional<double>& bound) { return bound ? PyG(*bound) : ""; }

// The whole series of `key` in every scope, summarised; nullopt when it
// has no readings.
Result<std::optional<MeasureSummary>> WholeSeries(Store& store, std::string_view key) {
  // The empty scope and days and the n of 0 lift every restriction except project and key.
  // measureSummary looks the band up afresh, so a caller that has just changed it gets the new
  // verdict.
  ASSIGN_OR_RETURN(std::vector<Measure> readings, measureSeries(store, key, "", "", "", 0));
  return measureSummary(store, key, readings);
}

// --- add ----------------------------------------------------------------------

// The day of the reading and its moment: the current time for today,
// otherwise that day's local midnight.
struct TakenAt {
  std::string day;
  int64_t ts = 0;
};

// Yields the day and the timestamp that orders the series. Readings made today keep the order of
// their clock times, while readings backdated to one day share its midnight and are ordered by id.
Result<TakenAt> ReadingTime(std::string_view date, int64_t now) {
  ASSIGN_OR_RETURN(std::string day, ParseDate(date, "--date", now));
  const std::string today = Day(now);
  // An empty day is treated as today. Today's date typed out takes this path too; through DayToTS
  // it would land on midnight, ahead of readings taken earlier today.
  if (day.empty() || day == today) return TakenAt{today, now};
  ASSIGN_OR_RETURN(int64_t midnight, DayToTS(day));
  return TakenAt{day, midnight};
}

// A delta exists only from the second reading on, so the first reading of a key prints no change.
// A breach adds a second line that names the bound that was crossed.
std::string AddedText(int64_t id, std::string_view key, const MeasureArgs& a, std::string_view day,
                      const std::optional<MeasureSummary>& s) {
  std::string text = fmt::format("#{} {} = {}{} on {}", id, key, PyG(a.value),
                                 a.unit.empty() ? "" : " " + a.unit, day);
  if (!s) return text;
  if (s->delta) {
    text += fmt::format("  {} {} since {}", s->arrow, SignedDelta(*s->delta), s->previous_on);
  }
  if (s->breached()) {
    // BreachOf reports a side only when that bound is set, so BoundText has a number to print
    // here.
    const bool above = s->breach == "above";
    text += fmt::format("\n[kestrin] {} is {} its declared {} of {}", key, s->breach,
                        above ? "ceiling" : "floor", BoundText(above ? s->high : s->low));
    if (!s->why.empty()) text += ": " + s->why;
  }
  return text;
}

Status AddReading(Store& store, std::ostream& out, const MeasureArgs& a) {
  // The refusals run in the order value, key, scope, secrets, date, and the first failure ends the
  // command before the insert.
  TRY(RequireFinite(a.value));
  ASSIGN_OR_RETURN(std::string key, MeasureKeyOf(a.key));
  const std::string scope = a.scope.empty() ? "global" : a.scope;
  TRY(CheckToken("scope", scope));
  // The typed key is guarded with the free texts because it is stored as the label when no label
  // is given.
  TRY(GuardText(AllowSecret::kNo, {a.key, a.note, a.ref, a.unit, a.label, a.source}));
  const std::string confidence = NormConfidence(a.confidence);
  // One clock reading serves the default day, the moment of a reading made today and created_at,
  // so they cannot fall on different sides of midnight.
  const int64_t now = store.env.Now();
  ASSIGN_OR_RETURN(TakenAt taken, ReadingTime(a.date, now));
  std::string label(TrimSpace(a.label));
  // The label keeps the user's own spelling, which the normalised key loses: `Page Load` is filed
  // under page_load but shown as typed. A label of spaces alone counts as missing.
  if (label.empty()) label = TrimSpace(a.key);
  const std::string source = a.source.empty() ? "session" : a.source;

  TRY(store.db.Run(kInsertReading, store.env.project, scope, key, label, a.value, a.unit, taken.day,
                   taken.ts, source, confidence, a.ref, a.note, now));
  // Must be read before any other insert, because SQLite keeps only the latest inserted id on the
  // connection.
  const int64_t id = store.db.LastInsertId();
  // Read after the insert so that the new reading takes part. The series spans all scopes, not
  // just the one this reading was filed under.
  ASSIGN_OR_RETURN(std::optional<MeasureSummary> summary, WholeSeries(store, key));

  Json json = Json::Object();
  json.Set("id", Json(id));
  json.Set("key", Json(key));
  json.Set("value", Json(a.value));
  json.Set("taken_on", Json(taken.day));
  json.Set("summary", summary ? summary->ToJson() : Json());
  return Out(out, a.json, AddedText(id, key, a, taken.day, summary), json, store.env.Now());
}

// --- list ---------------------------------------------------------------------

Status ListMeasures(Store& store, std::ostream& out, const MeasureArgs& a) {
  // The overview arrives sorted, breaches first, so the loop below only formats and counts.
  const std::vector<MeasureSummary> summaries = measureOverview(store, a.scope);
  Json json = Json::Object();
  json.Set("count", Json(static_cast<int64_t>(summaries.size())));
  Json list = Json::List();
  if (summaries.empty()) {
    json.Set("measures", list);
    return Out(out, a.json, "(no measures recorded)", json, store.env.Now());
  }
  std::vector<std::string> lines;
  int64_t breaches = 0;
  for (const MeasureSummary& s : summaries) {
    lines.push_back(MeasureLine(s, "  "));
    list.Push(s.ToJson());
    if (s.breached()) ++breaches;
  }
  if (breaches > 0) {
    lines.push_back("");
    lines.push_back(fmt::format(
        "  {} outside its band. kestrin measure series <key> for the history.", breaches));
  }
  json.Set("breaches", Json(breaches));
  json.Set("measures", list);
  return Out(out, a.json, Join(lines, "\n"), json, store.env.Now());
}

// --- series -------------------------------------------------------------------

// Half away from zero to three decimals; a mean too large to scale is
// already far beyond three decimals.
double Round3(double v) {
  // A mean of 2.34567 scales to 2345.67, rounds to 2346 and gives 2.346. Above about 1.8e305 the
  // product overflows to infinity and v is returned unchanged.
  const double scaled = v * 1000;
  return std::isfinite(scaled) ? std::round(scaled) / 1000 : v;
}

// Each reading is judged by itself against the current band, so an old reading can carry the mark
// although the latest one is inside the band.
std::string PointLine(const Measure& m, const std::optional<MeasureLimit>& band) {
  const std::string breach = BreachOf(m.value, band);
  std::string line = fmt::format("  {}  {} {}{}", m.taken_on, PadLeft(PyG(m.value), 10),
                                 PadRight(m.unit, 8), breach.empty() ? "" : "  !" + breach);
  std::vector<std::string> extra;
  if (!m.ref.empty()) extra.push_back(m.ref);
  if (!m.note.empty()) extra.push_back(m.note);
  if (!extra.empty()) line += "   " + Join(extra, " · ");
  return line;
}

// Finding nothing is a normal answer, not an error: matched is false and the known keys are listed
// so that a mistyped name can be corrected. The window is mentioned only if a day was given, since
// the key may then have readings outside it.
Status NoSeries(Store& store, std::ostream& out, const MeasureArgs& a, std::string_view key) {
  const std::vector<std::string> keys = measureKeys(store, a.scope);
  const bool windowed = !a.from_date.empty() || !a.to_date.empty();
  const std::string hint =
      keys.empty() ? "  no measures recorded yet: kestrin measure add <key> <value> --unit ..."
                   : "  known keys: " + Join(keys, ", ");
  const std::string text =
      fmt::format("(no measure {}{})\n{}", Repr(key), windowed ? " in that window" : "", hint);
  Json known = Json::List();
  for (const std::string& k : keys) known.Push(Json(k));
  Json json = Json::Object();
  json.Set("matched", Json(false));
  json.Set("key", Json(key));
  json.Set("count", Json(0));
  json.Set("points", Json::List());
  json.Set("known_keys", known);
  return Out(out, a.json, text, json, store.env.Now());
}

Status Series(Store& store, std::ostream& out, const MeasureArgs& a) {
  // An empty key is not refused here. AddReading stores none, so it matches no reading and ends in
  // NoSeries.
  const std::string key = NormMeasureKey(a.key);
  ASSIGN_OR_RETURN(std::string from, ParseDate(a.from_date, "--from", store.env.Now()));
  ASSIGN_OR_RETURN(std::string to, ParseDate(a.to_date, "--to", store.env.Now()));
  // When a.n is above 0 only the newest n readings in the window come back, and the summary's
  // count, extremes and mean then describe those alone.
  ASSIGN_OR_RETURN(std::vector<Measure> readings,
                   measureSeries(store, key, a.scope, from, to, a.n));
  if (readings.empty()) return NoSeries(store, out, a, key);

  // One band judges both the summary and each reading.
  const std::optional<MeasureLimit> band = measureLimit(store, key);
  const MeasureSummary s = SummarizeSeries(key, readings, band);
  std::vector<std::string> lines = {MeasureLine(s, "")};
  // A single reading has no sparkline, and its min, mean and max would only repeat the value
  // already printed.
  if (!s.spark.empty()) {
    lines.push_back(fmt::format("  {}   min {} · mean {} · max {}", s.spark, PyG(s.min),
                                PyG(Round3(s.mean)), PyG(s.max)));
  }
  lines.push_back("");
  Json points = Json::List();
  for (Measure& m : readings) {
    // SummarizeSeries redacts its own copies only, so each reading is redacted in place before
    // both the text line and the JSON point are made from it.
    RedactEach({&m.label, &m.unit, &m.source, &m.ref, &m.note});
    lines.push_back(PointLine(m, band));
    points.Push(m.ToJson());
  }
  Json json = Json::Object();
  json.Set("matched", Json(true));
  json.Set("key", Json(key));
  json.Set("count", Json(static_cast<int64_t>(readings.size())));
  json.Set("summary", s.ToJson());
  json.Set("points", points);
  return Out(out, a.json, Join(lines, "\n"), json, store.env.Now());
}

// --- limit --------------------------------------------------------------------

Status ShowBand(const Store& store, std::ostream& out, const MeasureArgs& a, std::string_view key,
                const std::optional<MeasureLimit>& band) {
  // Reports the stored band without judging any reading. The reason is redacted once and that copy
  // goes to both outputs.
  Json json = Json::Object();
  json.Set("key", Json(key));
  if (!band) {
    json.Set("matched", Json(false));
    return Out(out, a.json, fmt::format("(no band declared for {})", Repr(key)), json,
               store.env.Now());
  }
  std::string text = fmt::format("{}: low={} high={} better={}", key, BoundText(band->low),
                                 BoundText(band->high), band->better.empty() ? "-" : band->better);
  const std::string why = RedactSecrets(band->why);
  if (!why.empty()) text += "  (" + why + ")";
  json.Set("matched", Json(true));
  json.Set("low", FiniteJson(band->low));
  json.Set("high", FiniteJson(band->high));
  json.Set("better", Json(band->better));
  json.Set("unit", Json(RedactSecrets(band->unit)));
  json.Set("why", Json(why));
  return Out(out, a.json, text, json, store.env.Now());
}

// Equal bounds pass: `--low 5 --high 5` is accepted, `--low 6 --high 5` is refused.
Status CheckBand(const MeasureArgs& a) {
  TRY(RequireFinite(a.low));
  TRY(RequireFinite(a.high));
  if (!a.better.empty() && a.better != "up" && a.better != "down") {
    return Fail("--better must be 'up' or 'down'");
  }
  // Only the two values of this command line are compared: a new floor
  // above a stored ceiling is taken as the user gave it.
  if (a.low && a.high && *a.low > *a.high) {
    return Fail("--low {} is above --high {}", PyG(*a.low), PyG(*a.high));
  }
  return Ok();
}

Status SetBand(Store& store, std::ostream& out, const MeasureArgs& a, std::string_view key,
               const std::optional<MeasureLimit>& old) {
  // A band under a key no reading can have would never judge anything.
  if (key.empty()) return Fail("could not read a measure name from {}", Repr(a.key));
  TRY(CheckBand(a));
  TRY(GuardText(AllowSecret::kNo, {a.key, a.why, a.unit}));
  // The given options are laid over the stored band. With low 1 and high 5 stored, `--high 8`
  // yields low 1 and high 8; without this merge the upsert would wipe the floor. An empty
  // direction or reason counts as not given.
  MeasureLimit band = old.value_or(MeasureLimit{});
  if (a.low) band.low = a.low;
  if (a.high) band.high = a.high;
  if (!a.better.empty()) band.better = a.better;
  if (!a.why.empty()) band.why = a.why;
  TRY(store.db.Run(kUpsertBand, store.env.project, key, band.low, band.high, band.better, a.unit,
                   band.why, store.env.Now()));
  // Must follow the upsert, since the breach reported below is judged by the band that WholeSeries
  // reads back.
  ASSIGN_OR_RETURN(std::optional<MeasureSummary> summary, WholeSeries(store, key));

  std::string text =
      fmt::format("band for {}: low={} high={}", key, BoundText(band.low), BoundText(band.high));
  if (!band.better.empty()) text += " better=" + band.better;
  if (summary && summary->breached()) {
    text += fmt::format("\n[kestrin] the latest reading ({}) is {} it", PyG(summary->latest),
                        summary->breach);
  }
  Json json = Json::Object();
  json.Set("key", Json(key));
  json.Set("low", FiniteJson(band.low));
  json.Set("high", FiniteJson(band.high));
  json.Set("better", Json(band.better));
  return Out(out, a.json, text, json, store.env.Now());
}

Status Limit(Store& store, std::ostream& out, const MeasureArgs& a) {
  const std::string key = NormMeasureKey(a.key);
  const std::optional<MeasureLimit> band = measureLimit(store, key);
  // A call that gives none of these is a question, not a change. A bound of 0 still counts as
  // given, because the optional is tested and not its value.
  if (!a.low && !a.high && a.why.empty() && a.better.empty()) {
    return ShowBand(store, out, a, key, band);
  }
  return SetBand(store, out, a, key, band);
}

// --- forget -------------------------------------------------------------------

Result<std::optional<Measure>> ReadingByID(Store& store, int64_t id) {
  // Selects by id alone, whatever the project, so that ForgetReading can tell a missing reading
  // from one that belongs elsewhere.
  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(fmt::format(
                                       "SELECT {} FROM measures WHERE id=?", kMeasureColumns)));
  TRY(stmt.BindAll(id));
  ASSIGN_OR_RETURN(bool has_row, stmt.Step());
  if (!has_row) return std::optional<Measure>();
  return scanMeasure(stmt);
}

Status ForgetReading(Store& store, std::ostream& out, const MeasureArgs& a) {
  ASSIGN_OR_RETURN(std::optional<Measure> m, ReadingByID(store, a.id));
  if (!m) return Fail("no measure #{}", a.id);
  if (m->project != store.env.project) {
    return Fail("measure #{} belongs to {}, not {}", a.id, Repr(m->project),
                Repr(store.env.project));
  }
  // The project condition repeats the check above inside the statement, so the delete itself
  // cannot reach another project's row.
  TRY(store.db.Run("DELETE FROM measures WHERE id=? AND project=?", a.id, store.env.project));
  Json json = Json::Object();
  json.Set("id", Json(a.id));
  json.Set("key", Json(m->key));
  // The reading was loaded before the delete, so the reply can still show what was removed.
  const std::string text =
      fmt::format("forgot measure #{} ({} = {} on {})", a.id, m->key, PyG(m->value), m->taken_on);
  return Out(out, a.json, text, json, store.env.Now());
}

}  // namespace

Status MeasureCommand(Store& store, std::ostream& out, const MeasureArgs& args) {
  if (args.sub == "add") return AddReading(store, out, args);
  if (args.sub == "list") return ListMeasures(store, out, args);
  if (args.sub == "series") return Series(store, out, args);
  if (args.sub == "limit") return Limit(store, out, args);
  if (args.sub == "forget") return ForgetReading(store, out, args);
  return Fail("measure needs one of: add, series, list, limit, forget");
}

}  // namespace dovrel
