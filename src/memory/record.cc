/*
 * Loads memory records from database rows, renders them as JSON and holds the rules for their
 * vocabulary, scopes and patterns. Lookups go from byID through scanMemory, and Own adds the
 * project check that changes need. Free-form confidence and trust words are reduced to fixed sets,
 * and a scope is expanded into its ancestors to form an SQL filter. Column lists and scanners are
 * coupled by position, so they have to change together.
 */
#include "memory/record.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "memory/secrets.h"
#include "memory/types.h"

namespace dovrel {

std::string ListedTitle(std::string_view title) { return Clip(title, kMaxTitleChars); }
namespace {

// Must contain every word ConfidenceAlias maps to, as well as the "reported" fallback of
// NormConfidence.
constexpr std::array<std::string_view, 3> kConfidenceWords = {"assumed", "confirmed", "reported"};
constexpr std::array<std::string_view, 3> kTrustWords = {"external", "imported", "stated"};

// Lowers only ASCII letters, independent of locale, and leaves other bytes alone, so UTF-8 text is
// not damaged. " High " becomes "high".
std::string LowerTrimmed(std::string_view text) {
  std::string out(TrimSpace(text));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// An unmapped word comes back as a view of the argument, so the result must not outlive it.
// Callers passing a temporary use or copy the view within the same expression.
std::string_view ConfidenceAlias(std::string_view word) {
  if (word == "high") return "confirmed";
  if (word == "medium") return "reported";
  if (word == "low") return "assumed";
  return word;
}

bool ContainsWord(std::span<const std::string_view> words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

}  // namespace

// These are columns 0 to 24 for scanMemory. A query that also wants the bm value must append it
// directly after them, at index 25.
const std::string_view kMemoryColumns =
    "id, scope, mem_type, title, body, source, importance, pinned, use_count, last_used, "
    "project, superseded_by, happened_on, snooze_until, review_on, confidence, source_date, "
    "verified_at, source_commit, trust, valid_from, valid_to, hash, created_at, updated_at";

Json Freshness::ToJson() const {
  Json j = Json::Record(HtmlEscape::kYes);
  j.Add("stored_at", Json(stored_at));
  j.Add("head", Json(head));
  j.Add("commits", Json(commits));
  j.Add("unchanged", Json(unchanged));
  j.Add("unknown", Json(unknown));
  j.Add("note", Json(note));
  return j;
}

Json MemoryJson(const Memory& m) {
  Json j = Json::Record(HtmlEscape::kYes);
  j.Add("id", Json(m.id));
  j.Add("scope", Json(m.scope));
  j.Add("mem_type", Json(m.mem_type));
  j.Add("title", Json(m.title));
  j.Add("body", Json(m.body));
  j.Add("source", Json(m.source));
  j.Add("importance", Json(m.importance));
  j.Add("pinned", Json(m.pinned));
  j.Add("use_count", Json(m.use_count));
  j.Add("last_used", Json(m.last_used));
  j.Add("project", Json(m.project));
  j.Add("superseded_by", Json(m.superseded_by));
  j.Add("happened_on", Json(m.happened_on));
  j.Add("snooze_until", Json(m.snooze_until));
  j.Add("review_on", Json(m.review_on));
  j.Add("confidence", Json(m.confidence));
  j.Add("source_date", Json(m.source_date));
  j.Add("verified_at", Json(m.verified_at));
  j.Add("source_commit", Json(m.source_commit));
  j.Add("trust", Json(m.trust));
  j.Add("valid_from", Json(m.valid_from));
  j.Add("valid_to", Json(m.valid_to));
  j.Add("hash", Json(m.hash));
  j.Add("created_at", Json(m.created_at));
  j.Add("updated_at", Json(m.updated_at));
  // These three are left out when empty, unlike the fields above, which are added even if unset.
  j.Add("score", Json(m.score), Omit::kWhenEmpty);
  j.Add("matched", Json(m.matched), Omit::kWhenEmpty);
  j.Add("tier", Json(m.tier), Omit::kWhenEmpty);
  if (m.fresh) j.Add("freshness", m.fresh->ToJson());
  if (m.truncated) j.Add("truncated", Json(*m.truncated));
  // Depends on in_recall rather than on the number, so a value of 0 is still written for a
  // recalled memory.
  if (m.in_recall) j.Add("bm", Json(m.bm));
  return j;
}

// Works in place, so code that still needs the stored text should pass a copy, as Restore does.
// Scope, project and hash are not touched.
void RedactMemory(Memory& m) {
  RedactEach({&m.title, &m.body, &m.source, &m.source_date, &m.source_commit, &m.happened_on,
              &m.valid_from, &m.valid_to});
}

Memory scanMemory(const Statement& stmt, bool with_bm) {
  Memory m;
  m.id = stmt.Int(0);
  m.scope = stmt.Text(1);
  m.mem_type = stmt.Text(2);
  m.title = stmt.Text(3);
  m.body = stmt.Text(4);
  m.source = stmt.Text(5);
  m.importance = stmt.Int(6);
  m.pinned = stmt.Int(7);
  m.use_count = stmt.Int(8);
  m.last_used = stmt.OptionalInt(9);
  m.project = stmt.Text(10);
  m.superseded_by = stmt.OptionalInt(11);
  m.happened_on = stmt.Text(12);
  m.snooze_until = stmt.OptionalInt(13);
  m.review_on = stmt.OptionalInt(14);
  m.confidence = stmt.Text(15);
  m.source_date = stmt.Text(16);
  m.verified_at = stmt.OptionalInt(17);
  m.source_commit = stmt.Text(18);
  m.trust = stmt.Text(19);
  m.valid_from = stmt.Text(20);
  m.valid_to = stmt.Text(21);
  m.hash = stmt.OptionalText(22);
  m.created_at = stmt.Int(23);
  m.updated_at = stmt.Int(24);
  // Read only on request, because a query on the plain column list has no index 25.
  if (with_bm) m.bm = stmt.Double(25);
  return m;
}

// Searches all projects. A missing row is an empty optional and not a failure, which lets Restore
// choose between recreating and rolling back.
Result<std::optional<Memory>> byID(Store& store, int64_t id) {
  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(fmt::format(
                                       "SELECT {} FROM memories WHERE id=?", kMemoryColumns)));
  TRY(stmt.BindAll(id));
  ASSIGN_OR_RETURN(bool has_row, stmt.Step());
  if (!has_row) return std::optional<Memory>();
  return std::optional<Memory>(scanMemory(stmt, false));
}

// Turns a missing memory into an error and refuses another project's memory for every verb except
// "read". A memory with an empty project belongs to nobody in particular and is accepted.
Result<Memory> Own(Store& store, int64_t id, std::string_view verb) {
  ASSIGN_OR_RETURN(std::optional<Memory> found, byID(store, id));
  if (!found) return Fail("no memory #{}", id);
  const std::string& owner = found->project;
  if (!owner.empty() && owner != store.env.project && verb != "read") {
    return Fail(
        "#{} belongs to {}, not {}. Refusing to {} another project's memory: leave them a note "
        "instead (kestrin note {} \"...\").",
        id, Repr(owner), Repr(store.env.project), verb, owner);
  }
  // The owner reference above points into this value, so nothing may use it once the memory is
  // moved out.
  return std::move(*found);
}

// 'N' is taken to mean no tier; document types are therefore checked separately.
bool IsKnownType(std::string_view mem_type) {
  return TierOf(mem_type) != 'N' || ContainsWord(kDocumentTypes, mem_type);
}

std::string KnownTypesList() {
  std::vector<std::string> names;
  // Spans give the lists one common type, so they can share a loop even if their lengths differ. A
  // new type list has to be added here to appear in the output.
  for (auto list : {std::span<const std::string_view>(kTierATypes),
                    std::span<const std::string_view>(kTierBTypes),
                    std::span<const std::string_view>(kTierCTypes),
                    std::span<const std::string_view>(kTierDTypes),
                    std::span<const std::string_view>(kDocumentTypes)}) {
    names.insert(names.end(), list.begin(), list.end());
  }
  std::sort(names.begin(), names.end());
  return Join(names, ", ");
}

bool IsCodeTracking(std::string_view mem_type) {
  return mem_type == "gotcha" || mem_type == "state" || mem_type == "incident";
}

// "High" gives "confirmed", while an empty or unknown word gives "reported". Use KnownConfidence
// first where a fallback must be told apart from a real answer.
std::string NormConfidence(std::string_view text) {
  std::string word(ConfidenceAlias(LowerTrimmed(text)));
  return ContainsWord(kConfidenceWords, word) ? word : "reported";
}

bool KnownConfidence(std::string_view text) {
  return ContainsWord(kConfidenceWords, ConfidenceAlias(LowerTrimmed(text)));
}

// Has no aliases: an empty or unrecognised word becomes "stated".
std::string NormTrust(std::string_view text) {
  std::string word = LowerTrimmed(text);
  return ContainsWord(kTrustWords, word) ? word : "stated";
}

// Runs from the narrowest scope to the widest: "a:b:c" gives "a:b:c", "a:b", "a", "global".
std::vector<std::string> ScopeAncestors(std::string_view scope) {
  if (scope.empty() || scope == "global") return {"global"};
  std::vector<std::string> parts = Split(scope, ":");
  std::vector<std::string> out;
  for (size_t n = parts.size(); n > 0; --n) {
    out.push_back(Join(std::vector<std::string>(parts.begin(), parts.begin() + n), ":"));
  }
  // A scope such as "global:x" already produces "global" as its last prefix, so it is not added
  // twice.
  if (std::find(out.begin(), out.end(), "global") == out.end()) out.push_back("global");
  return out;
}

// Returns SQL text with the values to bind to it. The scope is bound or compared here, but the
// alias is pasted into the SQL and must be a plain identifier.
SqlFilter ScopeFilter(std::string_view scope, std::string_view alias) {
  const std::string column = fmt::format("{}.scope", alias);
  if (scope.empty() || scope == "global") return {column + " = 'global'", {}};
  // Only "*" and "?" switch to pattern matching; a "[" by itself is treated as an ordinary scope
  // character.
  if (scope.find_first_of("*?") != std::string_view::npos) {
    return {fmt::format("({} GLOB ? OR {} = 'global')", column, column), {std::string(scope)}};
  }
  std::vector<std::string> ancestors = ScopeAncestors(scope);
  // For "a:b" and alias m this is "m.scope IN (?,?,?)" with a:b, a and global, one value for each
  // placeholder.
  return {fmt::format("{} IN ({})", column, placeholders(ancestors.size())), ancestors};
}

// Three gives "?,?,?" and zero gives an empty string.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// Turns "id, scope" with alias m into "m.id, m.scope". It splits at each comma, so the list must
// hold bare column names, not expressions with commas inside.
std::string prefixed(std::string_view columns, std::string_view alias) {
  std::vector<std::string> pieces;
  for (std::string piece : Split(columns, ",")) {
    for (size_t at; (at = piece.find("\n\t")) != std::string::npos;) piece.erase(at, 2);
    pieces.push_back(fmt::format("{}.{}", alias, TrimSpace(piece)));
  }
  return Join(pieces, ", ");
}

namespace {

// A pattern whose every "[" class is closed and that does not end in a lone
// escaping backslash. fnmatch would quietly take a broken class literally.
bool WellFormedGlob(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      // Stepping over the escaped character keeps "\[" from opening a class.
      if (++i == pattern.size()) return false;
    } else if (pattern[i] == '[') {
      size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is a member
      // In "[]a]" the search starts after the leading "]" and finds the one at index 3. In "[]"
      // nothing is left to find, so the pattern is rejected.
      j = pattern.find(']', j);
      if (j == std::string_view::npos) return false;
      i = j;
    }
  }
  return true;
}

}  // namespace

// A malformed pattern matches nothing, not even an identical value.
bool GlobMatch(std::string_view pattern, std::string_view value) {
  // fnmatch without FNM_PATHNAME lets "*" cross ":" and "/" alike.
  if (!WellFormedGlob(pattern)) return false;
  // The views are copied because fnmatch needs terminated strings; it returns 0 for a match.
  return fnmatch(std::string(pattern).c_str(), std::string(value).c_str(), 0) == 0;
}

// Warns without stopping the caller. A noun other than "kind" selects the scopes, and an empty
// declaration list turns the check off.
void checkDeclared(const Store& store, std::string_view value, std::string_view noun) {
  const auto& declared = noun == "kind" ? store.env.config.kinds : store.env.config.scopes;
  if (declared.empty()) return;
  std::vector<std::string> names;
  for (const auto& [name, desc] : declared) {
    // A declared name can itself be a pattern, so "app:*" covers "app:ui". The equality test comes
    // first so that a name that is not a valid pattern still matches itself.
    if (name == value || GlobMatch(name, value)) return;
    names.push_back(name);
  }
  store.env.Warn(fmt::format("warning: {} {} is not declared in kestrin.json", noun, Repr(value)));
  store.env.Warn(fmt::format("  declared: {}", Join(names, ", ")));
  store.env.Warn(fmt::format("  add it:   kestrin {} add {} --desc \"...\"", noun, value));
}

}  // namespace dovrel
