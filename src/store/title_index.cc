#include "store/title_index.h"

#include <algorithm>

#include "store/identity.h"

namespace dovrel {
namespace {

// Past this many titles kept in all, the index starts over before it reads
// another scope whole: a bound on the memory a server holds for it (a few
// hundred bytes a title, with its words' numbers and the lists of titles
// by word).
constexpr size_t kMostTitles = 200000;

// More changed rows than this since the last use are cheaper to forget than
// to read again one at a time.
constexpr size_t kMostRereads = 512;

// Scopes noted as asked for, at most; past it the notes start over.
constexpr size_t kMostAsked = 1024;

}  // namespace

uint64_t TitleIndex::Scope::Sketch(std::span<const uint32_t> words) {
  uint64_t sketch = 0;
  for (uint32_t number : words) sketch |= uint64_t{1} << (number % 64);
  return sketch;
}

std::span<const uint32_t> TitleIndex::Scope::SlotsOf(uint32_t number) const {
  auto it = slots_of_.find(number);
  if (it == slots_of_.end()) return {};
  return it->second;
}

void TitleIndex::Scope::Add(int64_t id, std::span<const uint32_t> words) {
  const auto slot = static_cast<uint32_t>(slots_.size());
  for (uint32_t number : words) slots_of_[number].push_back(slot);
  at_[id] = slot;
  slots_.push_back({id, static_cast<uint32_t>(words_.size())});
  counts_.push_back(static_cast<uint32_t>(words.size()));
  sketches_.push_back(Sketch(words));
  words_.insert(words_.end(), words.begin(), words.end());
}

void TitleIndex::Scope::Remove(int64_t id) {
  auto it = at_.find(id);
  if (it == at_.end()) return;
  counts_[it->second] = 0;
  at_.erase(it);
  if (slots_.size() > 64 && 2 * at_.size() < slots_.size()) Compact();
}

void TitleIndex::Scope::Compact() {
  Scope kept;
  for (const auto& [id, at] : at_) {
    const std::span<const uint32_t> words(words_);
    kept.Add(id, words.subspan(slots_[at].start, counts_[at]));
  }
  *this = std::move(kept);
}

Result<const TitleIndex::Scope*> TitleIndex::Kept(Database& db, std::string_view project,
                                                  std::string_view scope) {
  if (Status refreshed = Refresh(db); !refreshed) {
    // Part of what changed may be unread: nothing kept can be trusted.
    StartOver(-1);
    return Fail(std::move(refreshed).error());
  }
  Key key{std::string(project), std::string(scope)};
  if (auto it = scopes_.find(key); it != scopes_.end()) return &it->second;
  if (asked_.contains(key)) return Read(db, project, scope);
  if (asked_.size() >= kMostAsked) asked_.clear();
  asked_.insert(std::move(key));
  return nullptr;
}

Result<const TitleIndex::Scope*> TitleIndex::Read(Database& db, std::string_view project,
                                                  std::string_view scope) {
  Key key{std::string(project), std::string(scope)};
  if (auto it = scopes_.find(key); it != scopes_.end()) return &it->second;
  if (kept_titles_ > kMostTitles) StartOver(version_);
  asked_.erase(key);
  auto [it, added] = scopes_.try_emplace(std::move(key));
  Status read = [&]() -> Status {
    // The index on (project, superseded_by, scope) holds exactly these rows.
    ASSIGN_OR_RETURN(Statement stmt,
                     db.Prepare("SELECT id, title FROM memories WHERE project=? AND "
                                "superseded_by IS NULL AND scope=?"));
    TRY(stmt.BindAll(project, scope));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, stmt.Step());
      if (!row) return Ok();
      AddTitle(it->second, &it->first, stmt.Int(0), stmt.TextView(1));
    }
  }();
  if (!read) {
    StartOver(-1);
    return Fail(std::move(read).error());
  }
  return &it->second;
}

std::vector<uint32_t> TitleIndex::Numbers(std::span<const std::string_view> words) const {
  std::vector<uint32_t> numbers;
  numbers.reserve(words.size());
  for (std::string_view word : words) {
    if (auto it = numbers_.find(word); it != numbers_.end()) numbers.push_back(it->second);
  }
  std::ranges::sort(numbers);
  return numbers;
}

void TitleIndex::StartOver(int64_t version) {
  scopes_.clear();
  home_.clear();
  numbers_.clear();
  asked_.clear();
  kept_titles_ = 0;
  version_ = version;
}

Status TitleIndex::Refresh(Database& db) {
  // The watch starts with the first use, before anything is kept.
  ASSIGN_OR_RETURN(RowWatch * watch, db.WatchRows("memories"));
  ASSIGN_OR_RETURN(int64_t version, db.DataVersion());
  std::optional<std::vector<int64_t>> changed = watch->Take();
  if (version != version_ || !changed || changed->size() > kMostRereads) {
    StartOver(version);
    return Ok();
  }
  for (int64_t id : *changed) TRY(Reread(db, id));
  return Ok();
}

void TitleIndex::Drop(int64_t id) {
  if (auto home = home_.find(id); home != home_.end()) {
    scopes_.at(*home->second).Remove(id);
    home_.erase(home);
    --kept_titles_;
  }
}

void TitleIndex::Inserted(Database& db, int64_t id, std::string_view project,
                          std::string_view scope, std::string_view norm) {
  Result<RowWatch*> watch = db.WatchRows("memories");
  if (!watch) return;  // left to be read again
  (*watch)->Forget(id);
  Drop(id);
  auto kept = scopes_.find(Key{std::string(project), std::string(scope)});
  if (kept != scopes_.end()) AddNorm(kept->second, &kept->first, id, norm);
}

Status TitleIndex::Reread(Database& db, int64_t id) {
  Drop(id);
  ASSIGN_OR_RETURN(Statement stmt,
                   db.Prepare("SELECT project, scope, title FROM memories WHERE id=? AND "
                              "superseded_by IS NULL"));
  TRY(stmt.BindAll(id));
  ASSIGN_OR_RETURN(bool row, stmt.Step());
  if (!row) return Ok();
  auto kept = scopes_.find(Key{stmt.Text(0), stmt.Text(1)});
  if (kept != scopes_.end()) AddTitle(kept->second, &kept->first, id, stmt.TextView(2));
  return Ok();
}

void TitleIndex::AddTitle(Scope& scope, const Key* key, int64_t id, std::string_view title) {
  AddNorm(scope, key, id, NormTitle(title));
}

void TitleIndex::AddNorm(Scope& scope, const Key* key, int64_t id, std::string_view norm) {
  const std::vector<std::string_view> words = NormTitleWords(norm);
  std::vector<uint32_t> numbers;
  numbers.reserve(words.size());
  for (std::string_view word : words) {
    auto it = numbers_.find(word);
    if (it == numbers_.end()) {
      it = numbers_.emplace(std::string(word), static_cast<uint32_t>(numbers_.size())).first;
    }
    numbers.push_back(it->second);
  }
  std::ranges::sort(numbers);
  scope.Add(id, numbers);
  home_[id] = key;
  ++kept_titles_;
}

}  // namespace dovrel
