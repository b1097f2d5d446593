#include "store/worktree.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace dovrel {
namespace {

constexpr std::string_view kGitdirPrefix = "gitdir: ";

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The same directory reached by two paths (symbolic links included).
bool SameDir(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Enough of a repository for our purpose: git looks for these two first.
bool IsRepository(const std::string& dir) {
  return PathExists(JoinPath(dir, "HEAD")) && IsDir(JoinPath(dir, "objects"));
}

// Git writes these files with a trailing line feed (and tolerates a
// carriage return), and takes a relative path against `base`.
std::string PathIn(std::string_view text, const std::string& base) {
  std::string_view path = TrimSpace(text);
  if (path.starts_with('/')) return CleanPath(path);
  return JoinPath(base, path);
}

// `dir` and its parents, nearest first, ending at "/".
std::vector<std::string> Upward(std::string_view dir) {
  std::vector<std::string> dirs = {CleanPath(dir)};
  while (dirs.back() != "/" && dirs.back() != ".") dirs.push_back(DirName(dirs.back()));
  return dirs;
}

// Reads the `.git` file at the top of a worktree and follows it to the main
// worktree; see FindLinkedWorktree for the outcomes.
Result<std::optional<LinkedWorktree>> FollowGitFile(const std::string& top,
                                                    const std::string& dotgit) {
  Result<std::string> content = ReadFile(dotgit);
  if (!content) return Fail("unreadable .git file: {}", content.error().message());
  if (!content->starts_with(kGitdirPrefix)) {
    return Fail("{} does not name a git directory", dotgit);
  }
  const std::string gitdir = PathIn(std::string_view(*content).substr(kGitdirPrefix.size()), top);
  if (!PathExists(gitdir)) {
    return Fail("{} names {}, which no longer exists (a pruned worktree)", dotgit, gitdir);
  }
  const std::string commondir_file = JoinPath(gitdir, "commondir");
  if (!PathExists(commondir_file)) {
    // A submodule's or a separated git directory: a repository of its own.
    if (IsRepository(gitdir)) return std::nullopt;
    return Fail("{} names {}, which is not in any git repository", dotgit, gitdir);
  }
  Result<std::string> commondir = ReadFile(commondir_file);
  if (!commondir) return Fail("unreadable git file: {}", commondir.error().message());
  const std::string common = PathIn(*commondir, gitdir);
  if (!IsRepository(common)) {
    return Fail("{} names {}, whose common directory {} is not a git repository", dotgit, gitdir,
                common);
  }
  // The main worktree holds the common directory as its own `.git`; a bare
  // repository, or one whose git directory lives elsewhere, has none to share.
  const std::string main_root = DirName(common);
  if (BaseName(common) != ".git" || !SameDir(JoinPath(main_root, ".git"), common)) {
    return Fail(
        "the repository {} has no main worktree beside it (bare, or kept apart from its work tree)",
        common);
  }
  return LinkedWorktree{top, main_root};
}

}  // namespace

std::string LinkedWorktree::InMain(std::string_view path) const {
  return JoinPath(main_root, path.substr(std::min(path.size(), root.size())));
}

std::optional<std::string> LinkedWorktree::FromMain(std::string_view path) const {
  if (path == main_root) return root;
  if (!path.starts_with(main_root) || (main_root != "/" && path[main_root.size()] != '/')) {
    return std::nullopt;
  }
  return JoinPath(root, path.substr(main_root.size()));
}

Result<std::optional<LinkedWorktree>> FindLinkedWorktree(std::string_view dir) {
  for (const std::string& top : Upward(dir)) {
    const std::string dotgit = JoinPath(top, ".git");
    if (!PathExists(dotgit)) continue;
    struct stat st;
    const bool found = stat(dotgit.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode)) return std::nullopt;
    // Reading a pipe or a device would hold up the hook; what cannot be
    // followed at all (a dangling link) fails on reading.
    if (found && !S_ISREG(st.st_mode)) return Fail("{} is neither a file nor a directory", dotgit);
    return FollowGitFile(top, dotgit);
  }
  return std::nullopt;
}

}  // namespace dovrel
