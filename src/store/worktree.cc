#include "store/worktree.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "store/git_files.h"

namespace dovrel {
namespace {

using gitfiles::IsRepository;
using gitfiles::SameDir;

// Reads the `.git` file at the top of a worktree and follows it to the main
// worktree; see FindLinkedWorktree for the outcomes.
Result<std::optional<LinkedWorktree>> FollowGitFile(const std::string& top,
                                                    const std::string& dotgit) {
  ASSIGN_OR_RETURN(const std::string gitdir, gitfiles::GitDirOfFile(top, dotgit));
  const std::string commondir_file = JoinPath(gitdir, "commondir");
  if (!PathExists(commondir_file)) {
    // A submodule's or a separated git directory: a repository of its own.
    if (IsRepository(gitdir)) return std::nullopt;
    return Fail("{} names {}, which is not in any git repository", dotgit, gitdir);
  }
  Result<std::string> commondir = ReadFile(commondir_file);
  if (!commondir) return Fail("unreadable git file: {}", commondir.error().message());
  const std::string common = gitfiles::PathIn(*commondir, gitdir);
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
  for (const std::string& top : gitfiles::Upward(dir)) {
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
