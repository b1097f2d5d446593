// The words of the live titles of a project's scopes, kept beside one
// long-lived connection (the MCP server's), so that remember's
// near-duplicate check weighs a scope's titles without reading and
// splitting every one of them again at each call.
//
// What the index holds is brought up to date before each use: the rows this
// connection changed since are read again (the connection's RowWatch on
// `memories`), and once another connection has committed anything
// (Database::DataVersion) the index starts over, since what that one changed
// is not known. The index is a filter, never the answer: a caller reads the
// rows it points to before it reports them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace dovrel {

class TitleIndex {
 public:
  // One scope's titles: for each live memory of the project filed there,
  // its id and its title's distinct words by number, ascending.
  class Scope {
   public:
    // A title's sketch: bit (number % 64) set for each of its word numbers.
    // A word two titles share lies on a bit both their sketches hold.
    static uint64_t Sketch(std::span<const uint32_t> words);

    // Slot by slot, in arrays of their own so that a scan reads them in a
    // row: each title's word count (0 for a slot whose title is gone) and
    // sketch, and then its id and words.
    std::span<const uint32_t> counts() const { return counts_; }
    std::span<const uint64_t> sketches() const { return sketches_; }
    int64_t IdAt(size_t slot) const { return slots_[slot].id; }
    std::span<const uint32_t> WordsAt(size_t slot) const {
      return std::span<const uint32_t>(words_).subspan(slots_[slot].start, counts_[slot]);
    }
    // The slots whose titles hold word `number`, ascending; a slot whose
    // title is gone may be among them (its count is 0).
    std::span<const uint32_t> SlotsOf(uint32_t number) const;
    size_t size() const { return at_.size(); }

   private:
    friend class TitleIndex;
    struct Slot {
      int64_t id = 0;
      uint32_t start = 0;  // where its words begin in words_
    };
    void Add(int64_t id, std::span<const uint32_t> words);
    void Remove(int64_t id);
    // Drops the removed slots and their words.
    void Compact();

    // By slot; a removed title keeps its slot with count 0.
    std::vector<Slot> slots_;
    std::vector<uint32_t> counts_;
    std::vector<uint64_t> sketches_;
    std::vector<uint32_t> words_;
    std::unordered_map<int64_t, size_t> at_;                        // id -> its slot
    std::unordered_map<uint32_t, std::vector<uint32_t>> slots_of_;  // word -> slots
  };

  TitleIndex() = default;
  TitleIndex(const TitleIndex&) = delete;
  TitleIndex& operator=(const TitleIndex&) = delete;

  // The kept titles of `project`'s `scope`, brought up to date with `db`
  // first; meant to run inside the caller's transaction, so that they are
  // those of the rows it sees. A scope not kept yet is read whole when it
  // was asked for before with nothing committed by another connection since
  // (a second remember into it in a row); otherwise nullptr, and the ask is
  // noted. Fails with the database's error.
  Result<const Scope*> Kept(Database& db, std::string_view project, std::string_view scope);

  // Reads `project`'s `scope` whole and keeps it (after Kept, in the same
  // transaction). Fails with the database's error.
  Result<const Scope*> Read(Database& db, std::string_view project, std::string_view scope);

  // Takes memory `id`, which this connection has just inserted live into
  // `project`'s `scope` with a title whose NormTitle is `norm`, without
  // reading it back at the next use. Any later change to it, or the undoing
  // of the open transaction, is read again as usual.
  void Inserted(Database& db, int64_t id, std::string_view project, std::string_view scope,
                std::string_view norm);

  // The numbers of those of `words` that some kept title holds, ascending;
  // a word no kept title holds has none.
  std::vector<uint32_t> Numbers(std::span<const std::string_view> words) const;
  // How many words are numbered: every number is below it.
  size_t WordCount() const { return numbers_.size(); }

 private:
  using Key = std::pair<std::string, std::string>;  // project, scope

  // Drops every scope and word: nothing kept is known to be true.
  void StartOver(int64_t version);
  Status Refresh(Database& db);
  // Reads memory `id` again into whichever kept scope it now belongs to.
  Status Reread(Database& db, int64_t id);
  // Takes memory `id` out of the scope that keeps it, if any.
  void Drop(int64_t id);
  // Adds a title to `scope`, numbering its new words; AddNorm takes it
  // normalised.
  void AddTitle(Scope& scope, const Key* key, int64_t id, std::string_view title);
  void AddNorm(Scope& scope, const Key* key, int64_t id, std::string_view norm);

  struct WordHash {
    using is_transparent = void;
    size_t operator()(std::string_view word) const { return std::hash<std::string_view>()(word); }
  };

  int64_t version_ = -1;  // the database's data version the index is true at
  std::map<Key, Scope> scopes_;
  std::unordered_map<int64_t, const Key*> home_;  // kept id -> its scope's key
  std::unordered_map<std::string, uint32_t, WordHash, std::equal_to<>> numbers_;
  std::set<Key> asked_;  // scopes asked for but not kept, since the start-over
  size_t kept_titles_ = 0;
};

}  // namespace dovrel
