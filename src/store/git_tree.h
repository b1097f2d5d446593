// The two facts of a working tree that the program asks on hot paths (is
// this directory in a git work tree, and what commit is HEAD), read from
// the repository's own files, with git itself asked whenever the files hold
// anything this reader does not follow. Starting git costs milliseconds;
// reading four small files costs microseconds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"

namespace dovrel {

struct GitTreeFacts {
  // What `git rev-parse --is-inside-work-tree` answers "true" to.
  bool inside_work_tree = false;
  // What `git rev-parse HEAD` prints: the full hash of HEAD, or "" when
  // HEAD names a branch without commits (or outside a work tree).
  std::string head;

  bool operator==(const GitTreeFacts&) const = default;
};

// The facts for `dir` (absolute) from git's files alone: the `.git`
// directory or file found upward from `dir`, a linked worktree's common
// directory, the repository's config, HEAD, and loose or packed references.
// Like git, it looks no further up than the file system `dir` is on.
//
// Returns nullopt, so that git is asked instead, for anything out of the
// ordinary: git's discovery variables in the environment, a directory that
// does not exist, one inside a git directory or a bare repository, files
// owned by another user, a config that includes others, sets another work
// tree, makes the repository bare or asks for an extension (reftable among
// them), a HEAD or reference that is a symbolic link or holds anything but
// a hash or a branch, and a packed-refs file with a line it cannot read.
// The environment is the context's.
std::optional<GitTreeFacts> ReadGitTreeFacts(const CallContext& ctx, std::string_view dir);

// ReadGitTreeFacts, and where it cannot answer, git: `rev-parse
// --is-inside-work-tree`, then `rev-parse HEAD` inside a work tree, each
// under a 3-second limit; a failure of git is an absent fact (outside, or
// no HEAD). git runs with the context's environment. `git_runs`, when
// given, counts the git processes started.
GitTreeFacts ProbeGitTree(const CallContext& ctx, const std::string& dir, int* git_runs = nullptr);

}  // namespace dovrel
