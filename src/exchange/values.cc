/*
 * Turns loosely typed JSON, from an import document or from database rows that ObjectFromRow
 * converts, into values the store can keep. The small readers at the top replace missing or
 * ill-typed fields with defaults rather than fail, and the memory, event and link functions are
 * built on them. JudgeArrivingMemory decides whether a row's texts are acceptable and
 * MemoryFromObject fills the row. RelinkMemories needs a map from document ids to store ids, so it
 * has to wait until the rows have been stored. BreakSupersessionCycles works on the links as
 * stored, and ArrivalReport words the outcome.
 */
#include "exchange/values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/timefmt.h"
#include "base/unicode.h"
#include "memory/guards.h"
#include "memory/record.h"
#include "memory/secrets.h"

namespace dovrel {

int64_t jsonInt(const JsonIn& value) {
  if (value.is_number_integer()) {
    // nlohmann's is_number_integer is also true for unsigned values, so they are picked out first:
    // read directly as int64_t, 18446744073709551615 would come out as -1 instead of being held to
    // the maximum.
    if (value.is_number_unsigned()) {
      const uint64_t u = value.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(u);
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    // Infinities pass through trunc unchanged and are caught by the range tests below.
    const double d = std::trunc(value.get<double>());
    if (std::isnan(d)) return 0;
    // Beyond the 64-bit range the conversion would be undefined.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (!value.is_string()) return 0;
  const std::string& s = value.get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t n = 0;
  // Reading stops at the first non-digit, so "42abc" gives 42. The cast is needed because isdigit
  // is undefined for a negative char.
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    const int digit = s[i] - '0';
    // Tests for overflow before it can happen. With n at 922337203685477580, a next digit 7 passes
    // and makes exactly the int64_t maximum, while an 8 lowers the limit to 922337203685477579 and
    // saturates. After a minus sign that 8 gives the minimum, which is the exact value.
    if (n > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    n = n * 10 + digit;
  }
  return negative ? -n : n;
}

// The view points into the object's own string, so changing that value invalidates it too.
std::string_view TextViewOr(const JsonIn& object, std::string_view key, std::string_view fallback) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return it->get_ref<const std::string&>();
  }
  return fallback;
}

std::string TextOr(const JsonIn& object, std::string_view key, std::string_view fallback) {
  return std::string(TextViewOr(object, key, fallback));
}

// Keeps absent apart from zero: a text without digits, such as "abc", is present and gives 0, so a
// caller's value_or default does not replace it.
std::optional<int64_t> OptInt(const JsonIn& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return jsonInt(*it);
}

// The pointers refer into `doc`, which has to outlive them unchanged. find gives end() on a value
// that is not an object, so such a `doc` yields an empty list.
std::vector<const JsonIn*> ObjectsOf(const JsonIn& doc, std::string_view key) {
  std::vector<const JsonIn*> out;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return out;
  for (const JsonIn& entry : *it) {
    if (entry.is_object()) out.push_back(&entry);
  }
  return out;
}

JsonIn ObjectFromRow(const Statement& stmt) {
  JsonIn object = JsonIn::object();
  for (int i = 0; i < stmt.ColumnCount(); ++i) {
    // Indexing creates the key with a null value, so the kNull case has nothing left to do. OptInt
    // and TextViewOr then read the null like an absent key.
    JsonIn& value = object[stmt.ColumnName(i)];
    switch (stmt.ColumnKind(i)) {
      case Statement::Kind::kNull:
        break;
      case Statement::Kind::kInt:
        value = stmt.Int(i);
        break;
      case Statement::Kind::kFloat:
        value = stmt.Double(i);
        break;
      case Statement::Kind::kText:
        value = stmt.Text(i);
        break;
    }
  }
  return object;
}

// Neither `id` nor `superseded_by` is read, since both use the document's numbering;
// RelinkMemories translates the links later. Title and body are taken at full length here: the
// clipped forms exist only in the result of JudgeArrivingMemory.
MemoryRow MemoryFromObject(const JsonIn& o, std::string project, std::string hash,
                           std::string_view source, int64_t now) {
  MemoryRow m;
  m.project = std::move(project);
  m.scope = TextOr(o, "scope", "global");
  m.mem_type = TextOr(o, "mem_type", "note");
  m.title = TextOr(o, "title", "");
  m.body = TextOr(o, "body", "");
  m.source = TextOr(o, "source", source);
  m.source_date = TextOr(o, "source_date", "");
  m.source_commit = TextOr(o, "source_commit", "");
  m.confidence = NormConfidence(TextOr(o, "confidence", ""));
  // A missing importance becomes 3, a given 9 becomes 5, and a text with no digits reads as 0 and
  // so becomes 1.
  m.importance = std::clamp<int64_t>(OptInt(o, "importance").value_or(3), 1, 5);
  m.pinned = OptInt(o, "pinned").value_or(0);
  m.use_count = OptInt(o, "use_count").value_or(0);
  m.last_used = OptInt(o, "last_used");
  m.verified_at = OptInt(o, "verified_at");
  // The columns a backup carries beyond the export's reading list: a
  // restored memory keeps its dates, reminders and trust.
  m.happened_on = TextOr(o, "happened_on", "");
  m.snooze_until = OptInt(o, "snooze_until");
  m.review_on = OptInt(o, "review_on");
  m.trust = NormTrust(TextOr(o, "trust", ""));
  m.valid_from = TextOr(o, "valid_from", "");
  m.valid_to = TextOr(o, "valid_to", "");
  m.hash = std::move(hash);
  m.created_at = OptInt(o, "created_at").value_or(now);
  m.updated_at = OptInt(o, "updated_at").value_or(now);
  return m;
}

// Confidence and trust are not searched; MemoryFromObject passes those two through NormConfidence
// and NormTrust before storing them.
std::string MemorySecret(const JsonIn& o) {
  auto text = [&o](std::string_view key) { return TextViewOr(o, key, ""); };
  return FirstSecretLabel({text("title"), text("body"), text("scope"), text("mem_type"),
                           text("source"), text("source_date"), text("source_commit"),
                           text("happened_on"), text("valid_from"), text("valid_to")});
}

// Looks at the top level only: texts inside nested arrays or objects are not searched, nor are the
// keys.
std::string RowSecret(const JsonIn& object) {
  std::vector<std::string> texts;
  for (const auto& [key, value] : object.items()) {
    if (value.is_string()) texts.push_back(value.get<std::string>());
  }
  return FirstSecretLabel(texts);
}

namespace {

// The text fields of a memory object that MemoryFromObject stores.
constexpr std::string_view kStoredMemoryTexts[] = {
    "title",         "body",       "scope",       "mem_type", "source",     "source_date",
    "source_commit", "confidence", "happened_on", "trust",    "valid_from", "valid_to"};

// CheckUtf8 is given the text alone and cannot name its field, so the name is put in front here.
Error ArrivingRefusal(std::string_view field, const Error& why) {
  return Error(fmt::format("{}: {}", field, why.message()));
}

}  // namespace

// The first failure ends the judging, so a refusal gives one reason. Callers must test `refusal`
// before using the texts, because title and body are already filled when the title check fails.
ArrivingTexts JudgeArrivingMemory(const JsonIn& o) {
  ArrivingTexts t;
  for (std::string_view field : kStoredMemoryTexts) {
    if (Status utf8 = CheckUtf8(TextViewOr(o, field, "")); !utf8) {
      t.refusal = ArrivingRefusal(field, utf8.error());
      return t;
    }
  }
  // The fallback matches the one in MemoryFromObject, so a missing or empty scope is judged as the
  // value that would be stored.
  if (Status scope = CheckToken("scope", TextViewOr(o, "scope", "global")); !scope) {
    t.refusal = scope.error();
    return t;
  }
  t.title = TextOr(o, "title", "");
  t.body = TextOr(o, "body", "");
  if (Status text = CheckTitleText(t.title); !text) {
    t.refusal = text.error();
    return t;
  }
  if (!CheckTitleLength(t.title)) {
    // The body has to be built while t.title still holds the full text, since the next statement
    // cuts it. An empty body becomes the title alone, without the blank line.
    t.body = t.body.empty() ? t.title : t.title + "\n\n" + t.body;
    t.title = std::string(FirstRunes(t.title, kMaxTitleChars));
    t.clipped = true;
  }
  return t;
}

// An `id` of null counts as none. Positions start at 0, so the first row without an id is "memory
// row 1".
std::string ArrivingName(const JsonIn& o, size_t position) {
  if (std::optional<int64_t> id = OptInt(o, "id")) return fmt::format("memory {}", *id);
  return fmt::format("memory row {}", position + 1);
}

Result<std::vector<BrokenCycle>> BreakSupersessionCycles(Store& store, Transaction&,
                                                         const std::vector<int64_t>& touched) {
  // Only superseded memories are loaded. Each member of a cycle has a link, so `created` holds
  // every id that the comparison below asks for.
  std::map<int64_t, int64_t> links;
  std::map<int64_t, int64_t> created;
  {
    ASSIGN_OR_RETURN(Statement stmt,
                     store.db.Prepare("SELECT id, superseded_by, created_at FROM memories WHERE "
                                      "superseded_by IS NOT NULL"));
    for (;;) {
      ASSIGN_OR_RETURN(bool has_row, stmt.Step());
      if (!has_row) break;
      links[stmt.Int(0)] = stmt.Int(1);
      created[stmt.Int(0)] = stmt.Int(2);
    }
  }
  std::vector<BrokenCycle> broken;
  for (int64_t start : touched) {
    // Follow the chain from `start`; a memory met twice closes a cycle,
    // which is the part of the path from its first visit on.
    std::vector<int64_t> path;
    std::map<int64_t, size_t> at;
    for (int64_t current = start;;) {
      auto seen = at.find(current);
      if (seen != at.end()) {
        BrokenCycle cycle;
        // A memory has at most one successor, so one walk meets at most one cycle. From 1 with
        // links 1->2, 2->3 and 3->2, the path is 1, 2, 3 and 2 is met again at position 1: the
        // cycle is 2 and 3, and memory 1 keeps its link.
        cycle.memories.assign(path.begin() + static_cast<long>(seen->second), path.end());
        cycle.live = *std::max_element(cycle.memories.begin(), cycle.memories.end(),
                                       [&](int64_t a, int64_t b) {
                                         return std::pair(created[a], a) < std::pair(created[b], b);
                                       });
        std::sort(cycle.memories.begin(), cycle.memories.end());
        TRY(store.db.Run("UPDATE memories SET superseded_by=NULL WHERE id=?", cycle.live));
        // The map has to follow the database: otherwise another touched memory on the same cycle
        // would find it and report it again.
        links.erase(cycle.live);
        broken.push_back(std::move(cycle));
        break;
      }
      auto link = links.find(current);
      if (link == links.end()) break;
      at[current] = path.size();
      path.push_back(current);
      current = link->second;
    }
  }
  return broken;
}

std::vector<std::string> ArrivalReport::Lines(Mood mood) const {
  const bool done = mood == Mood::kDone;
  std::vector<std::string> lines;
  // Refused entries already carry the row's name and reason, while `clipped` holds bare names.
  for (const std::string& r : refused) lines.push_back((done ? "  skipped " : "  would skip ") + r);
  for (const std::string& name : clipped) {
    lines.push_back(fmt::format("  {} the title of {} to {} characters; the full title {} its body",
                                done ? "clipped" : "would clip", name, kMaxTitleChars,
                                done ? "opens" : "would open"));
  }
  for (const BrokenCycle& c : cycles) {
    std::vector<std::string> ids;
    for (int64_t id : c.memories) ids.push_back(fmt::format("#{}", id));
    lines.push_back(
        fmt::format("  broke a supersession cycle among {}: #{}, the newest, is live again",
                    Join(ids, ", "), c.live));
  }
  return lines;
}

// The three keys are set even when their lists are empty.
void ArrivalReport::AddTo(Json& json) const {
  Json refused_list = Json::List();
  for (const std::string& r : refused) refused_list.Push(Json(r));
  Json clipped_list = Json::List();
  for (const std::string& name : clipped) clipped_list.Push(Json(name));
  Json cycle_list = Json::List();
  for (const BrokenCycle& c : cycles) {
    Json members = Json::List();
    for (int64_t id : c.memories) members.Push(Json(id));
    cycle_list.Push(Json::Object().Set("memories", std::move(members)).Set("live", Json(c.live)));
  }
  json.Set("refused", std::move(refused_list));
  json.Set("clipped", std::move(clipped_list));
  json.Set("cycles", std::move(cycle_list));
}

// A missing or null `ts` becomes `now`, but a `ts` of 0 is kept.
Status InsertEvent(Store& store, const JsonIn& o, std::string_view project, int64_t now) {
  return store.db.Run(
      "INSERT INTO events(project,ts,scope,kind,actor,summary,ref) VALUES(?,?,?,?,?,?,?)", project,
      OptInt(o, "ts").value_or(now), TextOr(o, "scope", "global"), TextOr(o, "kind", "note"),
      TextOr(o, "actor", "import"), TextOr(o, "summary", ""), TextOr(o, "ref", ""));
}

Result<Links> RelinkMemories(Store& store, const std::vector<const JsonIn*>& memories,
                             const IdMap& ids) {
  std::vector<DocumentLink> links;
  for (const JsonIn* o : memories) {
    std::optional<int64_t> id = OptInt(*o, "id");
    std::optional<int64_t> target = OptInt(*o, "superseded_by");
    if (id && target && *target != 0) links.push_back({*id, *target});
  }
  return RelinkMemories(store, links, ids);
}

// With ids 1->11 and 2->12, the link 1->2 sets row 11 to 12, the link 1->9 leaves row 11 untouched
// and counts as dangling, and the link 9->1 is passed over without a count.
Result<Links> RelinkMemories(Store& store, const std::vector<DocumentLink>& document_links,
                             const IdMap& ids) {
  Links links;
  ASSIGN_OR_RETURN(Statement update,
                   store.db.Prepare("UPDATE memories SET superseded_by=? WHERE id=?"));
  for (const DocumentLink& link : document_links) {
    auto from = ids.find(link.id);
    if (from == ids.end()) continue;
    auto to = ids.find(link.target);
    if (to == ids.end()) {
      ++links.dangling;
      continue;
    }
    TRY(update.BindAll(to->second, from->second));
    TRY(update.Run());
    // One prepared statement serves all the links, and SQLite needs it reset before it can be
    // bound again.
    update.Reset();
    ++links.restored;
    // A cycle formed by these updates must pass through one of these rows, so the list is enough
    // as `touched` for BreakSupersessionCycles.
    links.linked.push_back(from->second);
  }
  return links;
}

}  // namespace dovrel
