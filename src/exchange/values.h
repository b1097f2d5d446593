// Reading rows that arrive from outside the store: the objects of an import
// document, or the rows of a source database that absorb reads (turned into
// the same JSON values, so both are read by one set of rules).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "memory/guards.h"
#include "memory/write.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace dovrel {

using JsonIn = nlohmann::json;

// A number gives its value truncated toward zero (held to the 64-bit range);
// a text gives the decimal integer (optional sign, after leading blanks) at
// its start, or 0; true gives 1; anything else 0.
int64_t jsonInt(const JsonIn& value);

// The text under `key` when it is a non-empty text, else `fallback`.
std::string TextOr(const JsonIn& object, std::string_view key, std::string_view fallback);
// The same without a copy: valid while `object` (or `fallback`) lives.
std::string_view TextViewOr(const JsonIn& object, std::string_view key,
                            std::string_view fallback);

// jsonInt of the value under `key`, or nullopt when it is absent or null.
std::optional<int64_t> OptInt(const JsonIn& object, std::string_view key);

// The objects of section `key` of `doc`, in order: a section that is not an
// array counts as empty, entries that are not objects are skipped.
std::vector<const JsonIn*> ObjectsOf(const JsonIn& doc, std::string_view key);

// The current row of `stmt` as a JSON object (integers and reals as
// numbers, texts and blobs as texts, NULL as null).
JsonIn ObjectFromRow(const Statement& stmt);

// A memory object read with the import rules: `project` and the hash given,
// the texts and numbers from the object with their defaults (`source` when
// the object has none), missing times set to `now`, importance held to 1..5.
MemoryRow MemoryFromObject(const JsonIn& object, std::string project, std::string hash,
                           std::string_view source, int64_t now);

// The first secret label in the texts of a memory object that are stored
// (title, body, scope, type, source, dates, commit), or "".
std::string MemorySecret(const JsonIn& object);

// The first secret label in any text value of `object`, or "".
std::string RowSecret(const JsonIn& object);

// The texts of one memory row arriving by import or absorb, judged by the
// checks a memory written one at a time passes: every stored text valid
// UTF-8 (CheckUtf8), the scope a token (CheckToken), the title one line of
// printable text (CheckTitleText). A row that fails carries its `refusal`
// and is skipped. Otherwise `title` and `body` are what is stored: a title
// over kMaxTitleChars is clipped to it (`clipped`), and its full text is
// put at the top of the body, so nothing is lost.
struct ArrivingTexts {
  std::optional<Error> refusal;
  std::string title;
  std::string body;
  bool clipped = false;
};
ArrivingTexts JudgeArrivingMemory(const JsonIn& object);

// How a report names a memory row of a document or source: "memory <id>"
// by its own id, else "memory row <position + 1>".
std::string ArrivingName(const JsonIn& object, size_t position);

// A supersession cycle that BreakSupersessionCycles broke: its memories
// (ascending) and the one left live.
struct BrokenCycle {
  std::vector<int64_t> memories;
  int64_t live = 0;
};

// Breaks every supersession cycle (a memory superseded by itself, or two or
// more superseding each other round) that passes through one of `touched`:
// the newest memory of the cycle (latest created_at, then highest id) is no
// longer superseded, so it stays live and the others stay superseded by
// their successors. Runs in the caller's transaction.
Result<std::vector<BrokenCycle>> BreakSupersessionCycles(Store& store, Transaction& tx,
                                                         const std::vector<int64_t>& touched);

// The report lines and JSON of what the checks above did to the rows of
// one import or absorb.
struct ArrivalReport {
  std::vector<std::string> refused;  // "memory 7: <why>"
  std::vector<std::string> clipped;  // "memory 7"
  std::vector<BrokenCycle> cycles;
  // "  skipped memory 7: ...", "  clipped the title of ...", "  broke a ...";
  // for a dry run, what would be done ("  would skip memory 7: ...").
  enum class Mood { kDone, kWouldBe };
  std::vector<std::string> Lines(Mood mood = Mood::kDone) const;
  // Adds "refused", "clipped" and "cycles" to `json`.
  void AddTo(Json& json) const;
};

// Inserts an event object under `project` with the import defaults.
Status InsertEvent(Store& store, const JsonIn& object, std::string_view project, int64_t now);

// Where imported memories landed: the document's id to the store's id.
using IdMap = std::map<int64_t, int64_t>;

// Rebuilds the supersession links among `memories` whose ids were mapped:
// a memory with a non-zero `superseded_by` whose `id` is in `ids` gets the
// mapped target, or counts as dangling when the target is not in `ids`.
struct Links {
  int64_t restored = 0;
  int64_t dangling = 0;
  std::vector<int64_t> linked;  // the store's ids of the memories given a link
};
Result<Links> RelinkMemories(Store& store, const std::vector<const JsonIn*>& memories,
                             const IdMap& ids);
// A document's supersession link: memory `id` superseded by `target`.
struct DocumentLink {
  int64_t id = 0;
  int64_t target = 0;
};
// The same from the links alone, for an import that has let go of its rows.
Result<Links> RelinkMemories(Store& store, const std::vector<DocumentLink>& links,
                             const IdMap& ids);

}  // namespace dovrel
