#include "hygiene/duplicates.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "store/identity.h"

namespace dovrel {
namespace {

// One memory of a scope: its word set as sorted word numbers.
struct Words {
  const TitleEntry* entry = nullptr;
  std::vector<int> ids;
};

// The scopes in sorted order, each with its memories' word sets; word
// numbers are given per scope.
struct ScopeGroup {
  std::vector<Words> members;
  std::vector<int> frequency;  // by word number: how many members hold it
};

std::map<std::string, ScopeGroup> GroupByScope(const std::vector<TitleEntry>& entries) {
  std::map<std::string, ScopeGroup> groups;
  std::map<std::string, std::unordered_map<std::string, int>> numbers;
  for (const TitleEntry& e : entries) {
    ScopeGroup& g = groups[e.scope];
    std::unordered_map<std::string, int>& words = numbers[e.scope];
    Words w{&e, {}};
    for (const std::string& word : Fields(NormTitle(e.title))) {
      auto [it, added] = words.try_emplace(word, static_cast<int>(words.size()));
      w.ids.push_back(it->second);
      if (added) g.frequency.push_back(0);
    }
    std::ranges::sort(w.ids);
    auto [first, last] = std::ranges::unique(w.ids);
    w.ids.erase(first, last);
    for (int id : w.ids) g.frequency[id]++;
    g.members.push_back(std::move(w));
  }
  return groups;
}

size_t Shared(const std::vector<int>& x, const std::vector<int>& y) {
  size_t shared = 0;
  for (size_t i = 0, j = 0; i < x.size() && j < y.size();) {
    if (x[i] < y[j]) {
      ++i;
    } else if (y[j] < x[i]) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  return shared;
}

// Adds the pair when its similarity reaches 0.5.
void Compare(const Words& x, const Words& y, std::vector<DuplicatePair>& pairs) {
  if (x.ids.empty() || y.ids.empty()) return;
  size_t shared = Shared(x.ids, y.ids);
  double similarity =
      static_cast<double>(shared) / static_cast<double>(x.ids.size() + y.ids.size() - shared);
  if (similarity < 0.5) return;
  double score = std::floor(similarity * 100 + 0.5) / 100;
  pairs.push_back({score, x.entry->id, y.entry->id, x.entry->title, y.entry->title});
}

void SortByScore(std::vector<DuplicatePair>& pairs) {
  std::ranges::stable_sort(pairs, std::greater<>(), &DuplicatePair::score);
}

// The candidates of one scope by prefix filtering. With the words of every
// set ordered rarest first, two sets of similarity 0.5 or more share a word
// among the first floor(n/2)+1 words of each (n its size): they share at
// least half of the larger set, so the words outside those prefixes cannot
// hold all of the shared ones.
void IndexedScope(const ScopeGroup& g, std::vector<DuplicatePair>& pairs) {
  const size_t n = g.members.size();
  std::vector<std::vector<int>> prefixes(n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<int> ordered = g.members[i].ids;
    std::ranges::sort(ordered, [&](int x, int y) {
      return std::pair(g.frequency[x], x) < std::pair(g.frequency[y], y);
    });
    ordered.resize(std::min(ordered.size(), ordered.size() / 2 + 1));
    prefixes[i] = std::move(ordered);
  }
  std::vector<std::vector<size_t>> postings(g.frequency.size());
  std::vector<size_t> seen(n, n);  // the member whose candidates last listed it
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t i = 0; i < n; ++i) {
    for (int word : prefixes[i]) {
      for (size_t j : postings[word]) {
        if (seen[j] == i) continue;
        seen[j] = i;
        found.emplace_back(j, i);
      }
      postings[word].push_back(i);
    }
  }
  // The plain scan's order: by the earlier member, then the later one.
  std::ranges::sort(found);
  for (const auto& [j, i] : found) Compare(g.members[j], g.members[i], pairs);
}

}  // namespace

std::vector<DuplicatePair> NearDuplicates(const std::vector<TitleEntry>& entries) {
  std::vector<DuplicatePair> pairs;
  for (const auto& [scope, group] : GroupByScope(entries)) IndexedScope(group, pairs);
  SortByScore(pairs);
  return pairs;
}

std::vector<DuplicatePair> PairwiseNearDuplicates(const std::vector<TitleEntry>& entries) {
  std::vector<DuplicatePair> pairs;
  for (const auto& [scope, group] : GroupByScope(entries)) {
    for (size_t i = 0; i < group.members.size(); ++i) {
      for (size_t j = i + 1; j < group.members.size(); ++j) {
        Compare(group.members[i], group.members[j], pairs);
      }
    }
  }
  SortByScore(pairs);
  return pairs;
}

}  // namespace dovrel
