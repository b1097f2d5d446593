// Linked git worktrees, found from the files git keeps rather than by
// running git: the prompt hook resolves its store on every prompt, and a git
// child process there would cost more than the rest of the hook.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dovrel {

// A linked worktree (`git worktree add`) and the main worktree of its
// repository, both absolute and clean.
struct LinkedWorktree {
  std::string root;       // the linked worktree's top directory
  std::string main_root;  // the main worktree's top directory

  // `path` (absolute, clean, inside root) at the same place under main_root.
  std::string InMain(std::string_view path) const;
  // `path` (absolute, clean) at the same place under root when it lies in
  // main_root; nullopt otherwise.
  std::optional<std::string> FromMain(std::string_view path) const;
};

// The worktree holding `dir` (absolute and clean; it need not exist), found
// by looking for `.git` in `dir` and then in each parent up to the root.
//
// Returns nullopt when no `.git` is found, or when the first one found is a
// directory (a main worktree or a plain repository) or a file naming a git
// directory that is not a worktree's (a submodule, or a checkout whose git
// directory is kept apart): those keep their own files.
//
// Returns the linked worktree when `.git` is a file naming a worktree's git
// directory whose `commondir` is a repository with a main worktree.
//
// Fails, with the reason as the message, when that `.git` file cannot be
// read or does not name a git directory, names one that no longer exists (a
// pruned worktree) or that lies in no repository, or when the repository has
// no main worktree (a bare repository).
Result<std::optional<LinkedWorktree>> FindLinkedWorktree(std::string_view dir);

}  // namespace dovrel
