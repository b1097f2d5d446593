/*
 * Judges how far a git tree has moved from the commit a memory was stored against. Building a
 * TreeState fixes HEAD once; For then drops memories that do not qualify, compares full hashes,
 * and only on a mismatch asks distance for a commit count. The answer picks one of four notes:
 * unchanged, missing, moved or off branch. Both outcomes of distance are cached in the object, so
 * a list of memories should share one TreeState, as StampFreshness does.
 */
#include "memory/freshness.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/process.h"
#include "base/text.h"
#include "base/unicode.h"
#include "store/git_tree.h"

namespace dovrel {
namespace {

// Only such a text reaches git: it cannot be read as an option, and
// anything else (imported rows may carry anything) could not name a commit.
bool LooksLikeCommit(std::string_view commit) {
  // Four digits is the shortest abbreviation git accepts, and 64 is the length of a full SHA-256
  // hash; a full SHA-1 has 40.
  if (commit.size() < 4 || commit.size() > 64) return false;
  for (char c : commit) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A decimal count, or 0 when the text is empty or not wholly a count.
int64_t ParseCount(std::string_view text) {
  return std::max<int64_t>(ParseDecimal(text).value_or(0), 0);
}

Freshness Unchanged(Freshness f) {
  f.unchanged = true;
  f.note = fmt::format("tree unchanged since stored ({})", f.stored_at);
  return f;
}

Freshness Missing(Freshness f) {
  f.unknown = true;
  f.note = fmt::format("stored at {}, which is not in this tree \u2014 re-check against source",
                       f.stored_at);
  return f;
}

// HEAD has nothing the stored commit lacks: the tree went back or sideways.
Freshness OffBranch(Freshness f) {
  f.unknown = true;
  f.note = fmt::format("stored at {}, off this branch \u2014 re-check against source", f.stored_at);
  return f;
}

Freshness Moved(Freshness f, int64_t commits) {
  f.commits = commits;
  f.note = fmt::format("{} commit{} since stored ({}) \u2014 re-check against source", commits,
                       commits == 1 ? "" : "s", f.stored_at);
  return f;
}

// A memory with no project counts for whichever project asks.
bool Judged(const Memory& m, const std::string& project) {
  if (m.source_commit.empty() || !IsCodeTracking(m.mem_type)) return false;
  return m.project.empty() || m.project == project;
}

}  // namespace

TreeState::TreeState(const CallContext& ctx, std::string root)
    : ctx_(&ctx), root_(std::move(root)) {
  head_ = ProbeGitTree(ctx, root_, &git_runs_).head;
  ok_ = !head_.empty();
}

std::string TreeState::git(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", root_};
  argv.insert(argv.end(), args.begin(), args.end());
  ++git_runs_;
  ProcessResult run = RunProcess(*ctx_, argv, kGitLimit);
  if (!run.ok()) return "";
  return std::string(TrimSpace(run.out));
}

std::optional<int64_t> TreeState::distance(const std::string& commit) {
  if (gone_.contains(commit)) return std::nullopt;
  if (auto cached = dist_.find(commit); cached != dist_.end()) return cached->second;
  // The shape test must come first, since its failure skips the git run. The ^{commit} suffix
  // makes git peel a tag to its commit and refuse a hash that names a tree or blob.
  if (!LooksLikeCommit(commit) ||
      git({"rev-parse", "--verify", "--quiet", commit + "^{commit}"}).empty()) {
    gone_.insert(commit);
    return std::nullopt;
  }
  // Counts commits reachable from HEAD but not from the stored one, so an ancestor of HEAD three
  // commits back gives 3, and a descendant of HEAD gives 0.
  int64_t count = ParseCount(git({"rev-list", "--count", commit + "..HEAD"}));
  dist_.emplace(commit, count);
  return count;
}

std::optional<Freshness> TreeState::For(const Memory& m, const std::string& project) {
  if (!ok_ || !Judged(m, project)) return std::nullopt;
  Freshness f;
  f.stored_at = std::string(FirstRunes(m.source_commit, 8));
  f.head = std::string(FirstRunes(head_, 8));
  if (m.source_commit == head_) return Unchanged(std::move(f));
  std::optional<int64_t> count = distance(m.source_commit);
  if (!count) return Missing(std::move(f));
  if (*count >= 1) return Moved(std::move(f), *count);
  return OffBranch(std::move(f));
}

std::string headCommit(const Store& store) {
  return TreeState(store.env.Ctx(), store.env.ProjectRoot()).Head();
}

void StampFreshness(const Store& store, std::vector<Memory>& memories) {
  // Building a TreeState may already run git, so look for a candidate first. The project is not
  // compared here; For does that.
  bool any = false;
  for (const Memory& m : memories) {
    any = any || (!m.source_commit.empty() && IsCodeTracking(m.mem_type));
  }
  if (!any) return;
  TreeState tree(store.env.Ctx(), store.env.ProjectRoot());
  // Assigning nullopt also clears a judgement left from an earlier stamping.
  for (Memory& m : memories) m.fresh = tree.For(m, store.env.project);
}

}  // namespace dovrel
