// Small readers of the files git keeps in a repository, shared by the
// worktree finder and the work-tree facts: no git process is started.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace dovrel::gitfiles {

// `path` names a directory (symbolic links followed).
bool IsDir(const std::string& path);

// `a` and `b` are the same directory reached by two paths (links included).
bool SameDir(const std::string& a, const std::string& b);

// Enough of a repository for our purpose: a HEAD and an objects directory,
// which git looks for first.
bool IsRepository(const std::string& dir);

// The path a git file names (trailing line feed or carriage return
// tolerated), taken against `base` when relative, cleaned.
std::string PathIn(std::string_view text, const std::string& base);

// `dir` (absolute) and its parents, nearest first, ending at "/".
std::vector<std::string> Upward(std::string_view dir);

// The git directory named by the `.git` file `dotgit` at the top of a work
// tree `top` ("gitdir: <path>"). Fails, with the reason as the message, when
// it cannot be read, names no git directory, or names one that is gone.
Result<std::string> GitDirOfFile(const std::string& top, const std::string& dotgit);

}  // namespace dovrel::gitfiles
