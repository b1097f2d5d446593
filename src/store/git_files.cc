/*
 * Answers questions about git's on-disk layout with stat calls and a small file read; GitDirOfFile
 * uses PathIn to turn a .git file's text into a path it then checks.
 */
#include "store/git_files.h"

#include <sys/stat.h>

#include "base/paths.h"
#include "base/text.h"

namespace dovrel::gitfiles {

constexpr std::string_view kGitdirPrefix = "gitdir: ";

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Inode numbers are unique only within one device, so both are compared. A path that cannot be
// examined gives false, even against itself.
bool SameDir(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsRepository(const std::string& dir) {
  return PathExists(JoinPath(dir, "HEAD")) && IsDir(JoinPath(dir, "objects"));
}

std::string PathIn(std::string_view text, const std::string& base) {
  std::string_view path = TrimSpace(text);
  if (path.starts_with('/')) return CleanPath(path);
  return JoinPath(base, path);
}

std::vector<std::string> Upward(std::string_view dir) {
  // "/a/b" yields "/a/b", "/a", "/". The "." test ends the walk for a relative path.
  std::vector<std::string> dirs = {CleanPath(dir)};
  while (dirs.back() != "/" && dirs.back() != ".") dirs.push_back(DirName(dirs.back()));
  return dirs;
}

Result<std::string> GitDirOfFile(const std::string& top, const std::string& dotgit) {
  Result<std::string> content = ReadFile(dotgit);
  if (!content) return Fail("unreadable .git file: {}", content.error().message());
  if (!content->starts_with(kGitdirPrefix)) {
    return Fail("{} does not name a git directory", dotgit);
  }
  // The text after the prefix still ends in a line feed, which PathIn trims before the existence
  // check.
  std::string gitdir = PathIn(std::string_view(*content).substr(kGitdirPrefix.size()), top);
  if (!PathExists(gitdir)) {
    return Fail("{} names {}, which no longer exists (a pruned worktree)", dotgit, gitdir);
  }
  return gitdir;
}

}  // namespace dovrel::gitfiles
