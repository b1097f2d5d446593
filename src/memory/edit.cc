// Changing a stored memory in place: update, verify, promote; and get,
// which shows one memory whole.
#include <algorithm>
#include <functional>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/freshness.h"
#include "memory/guards.h"
#include "memory/lifecycle.h"
#include "memory/types.h"
#include "memory/write.h"
#include "store/identity.h"

namespace dovrel {
namespace {

// The SET list of an UPDATE, built up column by column in a fixed order.
class FieldAssignments {
 public:
  // Adds one column. The name goes into the SQL text as it is, so it must be a fixed column name,
  // while the value is bound. The value is moved into its binder, so a caller's local may be gone
  // by the time Run binds it.
  template <typename T>
  void Set(std::string_view column, T value) {
    columns_.push_back(fmt::format("{}=?", column));
    binders_.push_back(
        [value = std::move(value)](Statement& stmt, int index) { return stmt.Bind(index, value); });
  }
  bool empty() const { return columns_.empty(); }

  // Needs at least one column, since an empty SET list is not valid SQL. Placeholders are numbered
  // from 1 in the order of the Set calls and id comes last: with title and hash set, title binds
  // to 1, hash to 2 and id to 3.
  Status Run(Database& db, int64_t id) const {
    ASSIGN_OR_RETURN(Statement stmt, db.Prepare(fmt::format("UPDATE memories SET {} WHERE id=?",
                                                            Join(columns_, ", "))));
    int index = 0;
    for (const auto& bind : binders_) TRY(bind(stmt, ++index));
    TRY(stmt.Bind(++index, id));
    return stmt.Run();
  }

 private:
  std::vector<std::string> columns_;
  std::vector<std::function<Status(Statement&, int)>> binders_;
};

Status CheckConfidenceWord(std::string_view confidence) {
  if (KnownConfidence(confidence)) return Ok();
  return Fail("--confidence must be one of confirmed, reported, assumed");
}

Status CheckUpdateType(const UpdateArgs& a) {
  if (!a.type || IsKnownType(*a.type)) return Ok();
  return Fail("unknown type {}. valid: {}", Repr(*a.type), KnownTypesList());
}

// Title, scope and their identity hash, when either is given.
Status AssignIdentity(Store& store, const UpdateArgs& a, const Memory& m, FieldAssignments& set,
                      std::string& scope) {
  // Starts from the stored title, so a change of scope alone still hashes the right pair.
  std::string title = m.title;
  if (a.title) {
    title = std::string(TrimSpace(*a.title));
    if (title.empty()) return Fail("--title cannot be blank");
    TRY(CheckTitleLength(title));
    TRY(CheckTitleText(title));
    set.Set("title", title);
  }
  if (a.scope) {
    // Goes back to the caller too, which names this scope when the title is already taken there.
    scope = *a.scope;
    checkDeclared(store, scope, "scope");
    set.Set("scope", scope);
  }
  if (a.title || a.scope) set.Set("hash", ContentHash(store.env.project, scope, title));
  return Ok();
}

// An empty date means the option was not given, so its column is left alone. happened_on is stored
// as the day's text, the other two as the timestamp DayToTS makes of it.
Status AssignDays(const CallContext& ctx, const UpdateArgs& a, FieldAssignments& set) {
  if (!a.happened.empty()) {
    ASSIGN_OR_RETURN(std::string day, ParseDate(a.happened, "happened_on", ctx.Now()));
    set.Set("happened_on", day);
  }
  for (const auto& [text, column] :
       {std::pair{&a.snooze_until, "snooze_until"}, std::pair{&a.review_on, "review_on"}}) {
    if (text->empty()) continue;
    ASSIGN_OR_RETURN(std::string day, ParseDate(*text, column, ctx.Now()));
    ASSIGN_OR_RETURN(int64_t ts, DayToTS(day));
    set.Set(column, ts);
  }
  return Ok();
}

// Whether source_commit should move to the current head: when a memory whose resulting type tracks
// code gets a new body, or when its type changes from one that does not track code to one that
// does. Moving between two code-tracking types without a new body keeps the old commit.
bool WantsCommitStamp(const UpdateArgs& a, const Memory& m, bool body_set) {
  const std::string& type = a.type ? *a.type : m.mem_type;
  if (body_set && IsCodeTracking(type)) return true;
  return a.type && !IsCodeTracking(m.mem_type) && IsCodeTracking(*a.type);
}

// The assignments after the body, in column order.
Status AssignRest(Store& store, const UpdateArgs& a, const Memory& m, bool body_set,
                  FieldAssignments& set) {
  if (a.type) set.Set("mem_type", *a.type);
  if (WantsCommitStamp(a, m, body_set)) {
    // With no head commit the column keeps its value rather than being blanked.
    if (std::string head = headCommit(store); !head.empty()) set.Set("source_commit", head);
  }
  // Out of range is clamped, not refused: 9 is stored as 5 and 0 as 1.
  if (a.importance) set.Set("importance", std::clamp<int64_t>(*a.importance, 1, 5));
  if (a.source) set.Set("source", *a.source);
  if (a.source_date) {
    ASSIGN_OR_RETURN(std::string day, ParseDate(*a.source_date, "--source-date", store.env.Now()));
    set.Set("source_date", day);
  }
  if (a.confidence) {
    TRY(CheckConfidenceWord(*a.confidence));
    set.Set("confidence", NormConfidence(*a.confidence));
  }
  TRY(AssignDays(store.env.Ctx(), a, set));
  if (a.pin && a.unpin) return Fail("--pin and --unpin are contradictory");
  if (a.pin) set.Set("pinned", int64_t{1});
  if (a.unpin) set.Set("pinned", int64_t{0});
  return Ok();
}

std::string GetText(const Memory& m) {
  std::string source = m.source;
  if (!m.source_date.empty()) source += fmt::format(" ({})", m.source_date);
  if (m.fresh) source += "\ntree   " + m.fresh->note;
  return fmt::format(
      "#{} [{}/{}] tier {} {} pinned={} importance={} used={}x\ncreated {}  updated {}  verified "
      "{}\nsource {}\n{}\n\n{}",
      m.id, m.scope, m.mem_type, TierOf(m.mem_type), m.confidence, m.pinned == 1 ? "True" : "False",
      m.importance, m.use_count, ISO(m.created_at), ISO(m.updated_at),
      m.verified_at ? ISO(*m.verified_at) : "never", source, m.title, m.body);
}

}  // namespace

// Collects the changed columns first, then writes them with one UPDATE, in a transaction that also
// spans the archive and ftsPut calls. Commit comes after all of them, so an error on the way
// returns without committing.
Status Update(Store& store, std::ostream& out, const UpdateArgs& a) {
  ASSIGN_OR_RETURN(Memory m, Own(store, a.id, "edit"));
  const AllowSecret allow = a.allow_secret ? AllowSecret::kYes : AllowSecret::kNo;
  // Every text this command stores is screened, as remember screens them.
  TRY(GuardText(allow, {a.title.value_or(""), a.source.value_or(""), a.source_date.value_or("")}));
  FieldAssignments set;
  std::string scope = m.scope;
  TRY(AssignIdentity(store, a, m, set, scope));

  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  // References alone count as a new body: WithRefs then works on the stored one.
  const bool body_set = a.body.has_value() || !a.refs.empty();
  if (body_set) {
    std::string body = WithRefs(a.body.value_or(m.body), a.refs);
    TRY(GuardText(allow, {body}));
    // archive is given m, which still holds the body from before the UPDATE.
    TRY(archive(store, tx, m, "update", "kestrin update"));
    set.Set("body", body);
  }
  TRY(CheckUpdateType(a));
  TRY(AssignRest(store, a, m, body_set, set));
  // Asked before updated_at is added, after which the set could never be empty.
  if (set.empty()) return Fail("nothing to update");
  set.Set("updated_at", store.env.Now());
  if (Status s = set.Run(store.db, m.id); !s) {
    // A clash is told by the word UNIQUE in the database's message; other failures are passed on
    // as they are.
    if (s.error().message().find("UNIQUE") != std::string::npos) {
      return Fail("another memory already holds that title in scope {}; merge them instead",
                  Repr(scope));
    }
    return s;
  }
  // Read back rather than taken from the arguments, since an update may give only the title or
  // only the body and ftsPut takes both.
  ASSIGN_OR_RETURN(Statement back, store.db.Prepare("SELECT title, body FROM memories WHERE id=?"));
  TRY(back.BindAll(m.id));
  TRY(back.Step());
  TRY(ftsPut(store, tx, m.id, back.Text(0), back.Text(1)));
  TRY(tx.Commit());
  Json value = Json::Object();
  value.Set("id", Json(m.id));
  value.Set("updated", Json(true));
  return Out(out, a.json, fmt::format("updated #{}", m.id), value, store.env.Now());
}

// Needs no check for an empty set, as verified_at is always in it. Confidence and source are
// checked before set.Run, so a refused one leaves the row untouched.
Status Verify(Store& store, std::ostream& out, int64_t id, std::string_view confidence,
              std::string_view source, bool json) {
  ASSIGN_OR_RETURN(Memory m, Own(store, id, "verify"));
  const int64_t now = store.env.Now();
  FieldAssignments set;
  set.Set("verified_at", now);
  if (IsCodeTracking(m.mem_type)) {
    if (std::string head = headCommit(store); !head.empty()) set.Set("source_commit", head);
  }
  if (!confidence.empty()) {
    TRY(CheckConfidenceWord(confidence));
    set.Set("confidence", NormConfidence(confidence));
  }
  if (!source.empty()) {
    // Unlike in Update, the caller has no option to let a secret through.
    TRY(GuardText(AllowSecret::kNo, {source}));
    set.Set("source", std::string(source));
  }
  set.Set("updated_at", now);
  TRY(set.Run(store.db, m.id));
  Json value = Json::Object();
  value.Set("id", Json(m.id));
  value.Set("verified_at", Json(now));
  return Out(out, json, fmt::format("verified #{} at {}", m.id, ISO(now)), value, store.env.Now());
}

Status Get(Store& store, std::ostream& out, int64_t id, Reveal reveal, bool json) {
  ASSIGN_OR_RETURN(Memory m, Own(store, id, "read"));
  std::vector<Memory> one{std::move(m)};
  StampFreshness(store, one);
  // Done before GetText and MemoryJson, so the text and the JSON are built from the same redacted
  // copy.
  if (reveal == Reveal::kNo) RedactMemory(one.front());
  return Out(out, json, GetText(one.front()), MemoryJson(one.front()), store.env.Now());
}

// Refiling changes the hash, since the scope is part of it; title and body stay, so ftsPut, which
// takes those two, is not called.
Status Promote(Store& store, std::ostream& out, int64_t id, std::string_view to, bool json) {
  ASSIGN_OR_RETURN(Memory m, Own(store, id, "refile"));
  const std::string dest = to.empty() ? "global" : std::string(to);
  if (dest == m.scope) return Fail("#{} is already in {}", m.id, dest);
  checkDeclared(store, dest, "scope");
  const std::string hash = ContentHash(store.env.project, dest, m.title);
  // Looked up beforehand so that the refusal can name the memory to merge with; Update learns of a
  // clash from the failed UPDATE and names just the scope.
  ASSIGN_OR_RETURN(std::optional<int64_t> holder,
                   store.db.QueryInt("SELECT id FROM memories WHERE hash=? AND id<>?", hash, m.id));
  if (holder) {
    return Fail("#{} already holds that title in {}; merge them instead", *holder, Repr(dest));
  }
  TRY(store.db.Run("UPDATE memories SET scope=?, hash=?, updated_at=? WHERE id=?", dest, hash,
                   store.env.Now(), m.id));
  Json value = Json::Object();
  value.Set("id", Json(m.id));
  value.Set("from", Json(m.scope));
  value.Set("to", Json(dest));
  return Out(out, json, fmt::format("promoted #{} from {} to {}", m.id, m.scope, dest), value,
             store.env.Now());
}

}  // namespace dovrel
