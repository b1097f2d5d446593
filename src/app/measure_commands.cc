#include "app/measure_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "activity/measure_command.h"
#include "base/text.h"
#include "cli/args.h"

namespace dovrel {
namespace {

constexpr std::array<std::string_view, 5> kMeasureSubs = {"add", "series", "list", "limit", "forget"};

// The bounds count only when given, so they are read into plain doubles
// and looked up on the flag set afterwards.
struct MeasureBinding {
  const FlagSet* flags = nullptr;
  MeasureArgs args;
  double low = 0;
  double high = 0;
  bool json = false;
};

void MeasureFlags(FlagSet& f, MeasureBinding& b) {
  MeasureArgs& a = b.args;
  b.flags = &f;
  f.String("label", &a.label, "", "");
  f.String("unit", &a.unit, "", "");
  f.String("scope", &a.scope, "", "");
  f.String("date", &a.date, "", "when it was taken");
  f.String("source", &a.source, "session", "");
  f.String("confidence", &a.confidence, "", "");
  f.String("ref", &a.ref, "", "");
  f.String("note", &a.note, "", "");
  f.String("from", &a.from_date, "", "");
  f.String("to", &a.to_date, "", "");
  f.Int("n", &a.n, 0, "");
  f.Float("low", &b.low, 0, "band floor");
  f.Float("high", &b.high, 0, "band ceiling");
  f.String("better", &a.better, "", "up | down");
  f.String("why", &a.why, "", "");
}

// The value word reads exactly as a floating-point flag does, so a flag
// set owning one such flag does the reading. Infinities and NaN parse but
// are refused: they could neither be summarised nor written as JSON.
Result<double> ReadValue(const std::string& word) {
  FlagSet reader("measure", nullptr);
  double value = 0;
  reader.Float("value", &value, 0, "");
  const std::string arg = "-value=" + word;
  if (!reader.Parse(std::span(&arg, 1)) || !std::isfinite(value)) {
    return Fail("{} is not a number", Quote(word));
  }
  return value;
}

Status MeasurePrepare(MeasureBinding& b, CommandCall& call) {
  MeasureArgs& a = b.args;
  const auto& words = call.words;
  a.sub = words.empty() ? "list" : words[0];
  if (std::ranges::find(kMeasureSubs, a.sub) == kMeasureSubs.end()) {
    return Fail("measure needs one of: add, series, list, limit, forget");
  }
  if (words.size() > 1) a.key = words[1];
  if (a.sub == "add" && words.size() > 2) {
    ASSIGN_OR_RETURN(a.value, ReadValue(words[2]));
  }
  if (a.sub == "forget") {
    ASSIGN_OR_RETURN(a.id, argID(std::span(words).subspan(1)));
  }
  a.low = IfGiven(*b.flags, "low", b.low);
  a.high = IfGiven(*b.flags, "high", b.high);
  a.json = b.json;
  return Ok();
}

Status MeasureRun(MeasureBinding& b, CommandCall& call) {
  return MeasureCommand(*call.store, call.out, b.args);
}

}  // namespace

BoundCommand BindMeasure(FlagSet& flags) {
  return BindCommand<MeasureBinding, MeasureFlags, MeasurePrepare, MeasureRun>(flags);
}

}  // namespace dovrel
