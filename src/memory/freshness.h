// Freshness of code-tracking memories: how far the working tree has moved
// since the commit a memory was stored against.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "memory/record.h"
#include "store/store.h"

namespace dovrel {

// A cached view of the project's git tree for one operation.
class TreeState {
 public:
  // Finds the root's HEAD from the repository's files, or by asking git
  // when they are out of the ordinary (ProbeGitTree); head() is empty
  // outside a work tree, before the first commit, or when git fails.
  // `ctx` runs git and must outlive this object.
  TreeState(const CallContext& ctx, std::string root);

  // The judgement of `m` for the project `project`, or nullopt when it is
  // not judged (no HEAD, no stored commit, not code-tracking, another
  // project's memory). Each distinct stored commit costs at most two git
  // runs over the life of this TreeState.
  std::optional<Freshness> For(const Memory& m, const std::string& project);

  const std::string& Head() const { return head_; }
  bool ok() const { return ok_; }
  // How many git runs this view has made (for tests and benchmarks).
  int git_runs() const { return git_runs_; }

 private:
  // The trimmed standard output of `git -C root args...`, or "" on failure.
  std::string git(const std::vector<std::string>& args);
  // Commits on HEAD since `commit`, through the caches; nullopt when the
  // repository does not have it or it cannot name a commit (then git is
  // never asked).
  std::optional<int64_t> distance(const std::string& commit);

  const CallContext* ctx_;
  std::string root_;
  std::string head_;
  bool ok_ = false;
  std::map<std::string, int64_t> dist_;
  std::set<std::string> gone_;
  int git_runs_ = 0;
};

// The HEAD of the project tree, or "" outside git.
std::string headCommit(const Store& store);

// Sets `fresh` on every memory in `memories`; runs no git at all when none
// of them is a code-tracking memory with a stored commit.
void StampFreshness(const Store& store, std::vector<Memory>& memories);

}  // namespace dovrel
