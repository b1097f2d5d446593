#include "hygiene/duplicates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "store/identity.h"

namespace dovrel {
namespace {

// A scope's memories and their word sets, laid out in one array: member i's
// words are words[start[i]] .. words[start[i + 1]], sorted word numbers;
// word numbers are given per scope.
struct ScopeGroup {
  std::vector<const TitleEntry*> entries;
  std::vector<int> words;
  std::vector<uint32_t> start{0};
  std::vector<int> frequency;  // by word number: how many members hold it

  size_t Count() const { return entries.size(); }
  size_t Size(size_t i) const { return start[i + 1] - start[i]; }
  std::span<const int> Of(size_t i) const { return {words.data() + start[i], Size(i)}; }
};

// The scopes in sorted order, each with its memories' word sets.
std::map<std::string_view, ScopeGroup> GroupByScope(const std::vector<TitleEntry>& entries) {
  std::map<std::string_view, ScopeGroup> groups;
  std::map<std::string_view, std::unordered_map<std::string, int>> numbers;
  for (const TitleEntry& e : entries) {
    ScopeGroup& g = groups[e.scope];
    std::unordered_map<std::string, int>& known = numbers[e.scope];
    const auto from = static_cast<std::ptrdiff_t>(g.words.size());
    // A normalised title is its words joined by single blanks.
    const std::string norm = NormTitle(e.title);
    for (size_t at = 0; at < norm.size();) {
      size_t end = norm.find(' ', at);
      if (end == std::string::npos) end = norm.size();
      auto [it, added] =
          known.try_emplace(norm.substr(at, end - at), static_cast<int>(known.size()));
      at = end + 1;
      g.words.push_back(it->second);
      if (added) g.frequency.push_back(0);
    }
    std::sort(g.words.begin() + from, g.words.end());
    g.words.erase(std::unique(g.words.begin() + from, g.words.end()), g.words.end());
    for (auto w = g.words.begin() + from; w != g.words.end(); ++w) g.frequency[*w]++;
    g.entries.push_back(&e);
    g.start.push_back(static_cast<uint32_t>(g.words.size()));
  }
  return groups;
}

// The similarity of two sets sharing `shared` words, rounded half up to two
// decimals.
double Score(size_t shared, size_t x, size_t y) {
  double similarity = static_cast<double>(shared) / static_cast<double>(x + y - shared);
  return std::floor(similarity * 100 + 0.5) / 100;
}

// Adds the pair of members x and y when its similarity reaches 0.5.
void Compare(const ScopeGroup& g, size_t x, size_t y, std::vector<DuplicatePair>& pairs) {
  const size_t nx = g.Size(x), ny = g.Size(y);
  if (nx == 0 || ny == 0) return;
  size_t shared = SharedWords(g.Of(x), g.Of(y));
  if (3 * shared < nx + ny) return;  // shared / union < 1/2
  pairs.push_back({Score(shared, nx, ny), g.entries[x]->id, g.entries[y]->id, g.entries[x]->title,
                   g.entries[y]->title});
}

void SortByScore(std::vector<DuplicatePair>& pairs) {
  std::ranges::stable_sort(pairs, std::greater<>(), &DuplicatePair::score);
}

// Two sets x and y reach a similarity of 0.5 exactly when their shared words
// s satisfy 3s >= |x| + |y| (s / (|x| + |y| - s) >= 1/2), which needs
// |y| >= |x| / 2. With every set's words ordered rarest first (one order for
// the whole scope), sets sharing s words share one among the first
// |x| - s + 1 words of x and among the first |y| - s + 1 of y. Visiting sets
// from the smallest up, a set y already visited has |y| <= |x|, so
// s >= ceil(2|y| / 3) and s >= ceil(|x| / 2): y is indexed by its first
// |y| - ceil(2|y|/3) + 1 words and x probes with its first
// |x| - ceil(|x|/2) + 1. Only pairs found that way can reach 0.5.
size_t ProbePrefix(size_t n) { return n - (n + 1) / 2 + 1; }
size_t IndexPrefix(size_t n) { return n - (2 * n + 2) / 3 + 1; }

// A scope's word sets, each ordered rarest word first (by frequency, then
// number, one order for the whole scope), in the group's layout.
std::vector<int> RarestFirst(const ScopeGroup& g) {
  std::vector<int> ordered = g.words;
  for (size_t i = 0; i < g.Count(); ++i) {
    std::sort(ordered.begin() + g.start[i], ordered.begin() + g.start[i + 1], [&](int x, int y) {
      return std::pair(g.frequency[x], x) < std::pair(g.frequency[y], y);
    });
  }
  return ordered;
}

// A member whose index prefix holds a word, and where in its order it is.
struct Posting {
  uint32_t member;
  uint32_t position;
};

// A pair of members of one scope reaching 0.5, and the words they share.
struct FoundPair {
  uint32_t a, b, shared;
  auto operator<=>(const FoundPair&) const = default;
};

// Every pair of one scope reaching 0.5, found through an index of the
// rarest words of each title, handed to `emit` in no particular order.
template <typename Emit>
void EachIndexedPair(const ScopeGroup& g, Emit emit) {
  const size_t n = g.Count();
  const std::vector<int> rarest = RarestFirst(g);
  const auto rarest_of = [&](size_t i) {
    return std::span<const int>(rarest.data() + g.start[i], g.Size(i));
  };
  std::vector<uint32_t> by_size(n);
  for (size_t i = 0; i < n; ++i) by_size[i] = static_cast<uint32_t>(i);
  std::ranges::stable_sort(by_size, {}, [&](uint32_t i) { return g.Size(i); });

  std::vector<std::vector<Posting>> postings(g.frequency.size());
  std::vector<uint32_t> seen(n, UINT32_MAX);  // the member whose candidates last listed it
  std::vector<uint32_t> marked(g.frequency.size(), UINT32_MAX);  // the member holding the word
  for (uint32_t x : by_size) {
    const std::span<const int> words = rarest_of(x);
    const size_t size = words.size();
    if (size == 0) continue;
    for (int w : words) marked[w] = x;
    for (size_t k = 0; k < ProbePrefix(size); ++k) {
      for (const Posting& p : postings[words[k]]) {
        const uint32_t y = p.member;
        if (seen[y] == x) continue;
        // The first word met is the rarest the two share: it must lie where
        // enough of the other words can still follow it in both sets.
        seen[y] = x;
        const size_t other = g.Size(y);
        if (2 * other < size) continue;  // too small to share half the union
        const size_t needed = (size + other + 2) / 3;
        if (k > size - needed || p.position > other - needed) continue;
        size_t shared = 0;
        for (int w : g.Of(y)) shared += marked[w] == x;
        if (3 * shared >= size + other) {
          emit(FoundPair{std::min(x, y), std::max(x, y), static_cast<uint32_t>(shared)});
        }
      }
    }
    for (size_t k = 0; k < IndexPrefix(size); ++k) {
      postings[words[k]].push_back({x, static_cast<uint32_t>(k)});
    }
  }
}

// The pairs of one scope reaching 0.5 in the plain scan's order (by the
// earlier member, then the later one).
std::vector<FoundPair> IndexedScope(const ScopeGroup& g) {
  std::vector<FoundPair> found;
  EachIndexedPair(g, [&](const FoundPair& f) { found.push_back(f); });
  std::ranges::sort(found);
  return found;
}

// A pair's similarity rounded to two decimals, as a whole number of percent.
size_t PercentOf(double score) { return static_cast<size_t>(std::lround(score * 100)); }

double FoundScore(const ScopeGroup& g, const FoundPair& f) {
  return Score(f.shared, g.Size(f.a), g.Size(f.b));
}

DuplicatePair MakePair(const ScopeGroup& g, const FoundPair& f) {
  const TitleEntry& a = *g.entries[f.a];
  const TitleEntry& b = *g.entries[f.b];
  return {FoundScore(g, f), a.id, b.id, a.title, b.title};
}

}  // namespace

std::vector<DuplicatePair> NearDuplicates(const std::vector<TitleEntry>& entries) {
  const std::map<std::string_view, ScopeGroup> groups = GroupByScope(entries);
  std::vector<std::pair<const ScopeGroup*, std::vector<FoundPair>>> found;
  for (const auto& [scope, group] : groups) found.emplace_back(&group, IndexedScope(group));

  // A store can hold a million pairs. Scores have two decimals between 0.5
  // and 1, so a stable sort by score is a count per score and one placing
  // pass into a list made once at its final size.
  std::vector<size_t> next(102, 0);  // by percent: where its next pair goes
  size_t total = 0;
  for (const auto& [group, pairs] : found) {
    for (const FoundPair& f : pairs) ++next[PercentOf(FoundScore(*group, f))];
    total += pairs.size();
  }
  for (size_t p = 101, at = 0; p-- > 0;) {
    const size_t count = next[p];
    next[p] = at;
    at += count;
  }
  std::vector<DuplicatePair> pairs(total);
  for (const auto& [group, scope_pairs] : found) {
    for (const FoundPair& f : scope_pairs) {
      pairs[next[PercentOf(FoundScore(*group, f))]++] = MakePair(*group, f);
    }
  }
  return pairs;
}

std::vector<DuplicatePair> FirstNearDuplicates(const std::vector<TitleEntry>& entries,
                                               size_t limit) {
  if (limit == 0) return {};
  // The order is by score, then scope, then (a, b) within the scope, so the
  // first `limit` pairs of each score are all that can be shown: per score,
  // the pairs taken from earlier scopes, and for the scope at hand the
  // `limit` lowest (a, b) pairs, kept in a heap with the highest on top.
  std::vector<std::vector<DuplicatePair>> by_percent(101);
  std::vector<std::vector<FoundPair>> heaps(101);
  for (const auto& [scope, group] : GroupByScope(entries)) {
    EachIndexedPair(group, [&](const FoundPair& f) {
      const size_t p = PercentOf(FoundScore(group, f));
      if (by_percent[p].size() >= limit) return;
      std::vector<FoundPair>& heap = heaps[p];
      const size_t room = limit - by_percent[p].size();
      if (heap.size() == room) {
        if (!(f < heap.front())) return;
        std::ranges::pop_heap(heap);
        heap.back() = f;
      } else {
        heap.push_back(f);
      }
      std::ranges::push_heap(heap);
    });
    for (size_t p = 0; p < heaps.size(); ++p) {
      std::ranges::sort_heap(heaps[p]);
      for (const FoundPair& f : heaps[p]) by_percent[p].push_back(MakePair(group, f));
      heaps[p].clear();
    }
  }
  std::vector<DuplicatePair> first;
  for (size_t p = by_percent.size(); p-- > 0 && first.size() < limit;) {
    for (DuplicatePair& pair : by_percent[p]) {
      if (first.size() == limit) break;
      first.push_back(std::move(pair));
    }
  }
  return first;
}

std::vector<DuplicatePair> PairwiseNearDuplicates(const std::vector<TitleEntry>& entries) {
  std::vector<DuplicatePair> pairs;
  for (const auto& [scope, group] : GroupByScope(entries)) {
    for (size_t i = 0; i < group.Count(); ++i) {
      for (size_t j = i + 1; j < group.Count(); ++j) {
        Compare(group, i, j, pairs);
      }
    }
  }
  SortByScore(pairs);
  return pairs;
}

}  // namespace dovrel
