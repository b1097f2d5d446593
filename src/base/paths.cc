/*
 * Cleans, joins and splits paths as plain text, and builds the file-system helpers on top of that.
 * CleanPath is the base: the join, directory and absolute-path functions all return through it, so
 * their results share one normal form that can be compared as strings. ResolveLinks combines this
 * text handling with realpath and readlink to place paths that do not exist yet. Helpers that
 * return a Status or Result word their own system errors through SysErrorText, while the lookups
 * answer with a plain bool, an empty optional or an empty string.
 */
#include "base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "base/files.h"

namespace dovrel {
namespace {

// libc's realpath(3), which needs every element of `path` to exist.
std::optional<std::string> ResolveExisting(const std::string& path) {
  // Given a null buffer, realpath allocates the result itself, so it is copied and then freed
  // here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out = resolved;
  free(resolved);
  return out;
}

// The target of the symbolic link `path`, made absolute against the link's
// directory; nullopt when `path` is not a link.
std::optional<std::string> LinkTarget(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not see a dangling one.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::string target(PATH_MAX, '\0');
  ssize_t n = readlink(path.c_str(), target.data(), target.size());
  // readlink cuts a long target silently, so a completely filled buffer may be truncated and is
  // refused.
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  // A relative target counts from the link's directory: the link /a/b with target ../c gives /c.
  return target.front() == '/' ? CleanPath(target) : JoinPath(DirName(path), target);
}

// Prepends `element` to the not-yet-existing tail.
std::string PrependTail(std::string_view element, const std::string& tail) {
  std::string out(element);
  if (!tail.empty()) out += "/" + tail;
  return out;
}

// A dangling link is followed as well: a file created through it lands at
// the link's target, which is the place the guards must judge. The hop limit
// stops link cycles, which then count as unresolved.
constexpr int kMaxLinkHops = 40;

}  // namespace

// Climbs from the full path until some prefix resolves, collecting the missing elements in `tail`.
// For /data/link/new/x, where /data/link points to the missing /srv/store, the climb gathers
// "new/x", follows the link, adds "store", resolves /srv and returns /srv/store/new/x.
std::string ResolveLinks(std::string_view path) {
  const std::string absolute = AbsPath(path);
  // AbsPath stays relative when the current directory cannot be read; the path is then handed back
  // as given.
  if (absolute.empty() || absolute.front() != '/') return std::string(path);
  std::string dir = absolute;
  std::string tail;
  // Only followed links count as hops. Steps to a parent need no limit, as they end at the root,
  // whose DirName is itself.
  for (int hops = 0; hops <= kMaxLinkHops;) {
    if (auto resolved = ResolveExisting(dir)) return JoinPath(*resolved, tail);
    if (auto target = LinkTarget(dir)) {
      dir = *target;
      ++hops;
      continue;
    }
    std::string parent = DirName(dir);
    if (parent == dir) break;
    tail = PrependTail(BaseName(dir), tail);
    dir = parent;
  }
  return absolute;
}

namespace {

// Whether CleanPath would return `path` unchanged: "/" alone, or components
// none of which is empty, "." or "..". Most paths the program joins are, and
// are then copied without being taken apart.
bool AlreadyClean(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  // The leading separator is skipped, or the empty part before it would make every absolute path
  // look unclean.
  size_t start = path.front() == '/' ? 1 : 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Keeps a stack of elements in which ".." removes the one before it: "/a/./b//../c" becomes
// "/a/c".
std::string CleanPath(std::string_view path) {
  if (AlreadyClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." already on the stack cannot be cancelled, so "../../x" keeps both. At the root
      // there is nothing above, so "/../x" becomes "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // Only a relative path can cancel out to nothing, as "a/.." does.
  return out.empty() ? "." : out;
}

std::string AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string cwd;
  // With a null buffer getcwd allocates the text, which must be freed. If it fails, `cwd` stays
  // empty and JoinPath returns the cleaned relative path.
  if (char* dir = getcwd(nullptr, 0)) {
    cwd = dir;
    free(dir);
  }
  return JoinPath(cwd, path);
}

std::string AbsPathFrom(std::string_view cwd, std::string_view path) {
  if (cwd.empty()) return AbsPath(path);
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  return JoinPath(cwd, path);
}

// An absolute `b` does not replace `a`: "/a" and "/b" give "/a/b". Two empty arguments give "",
// not the "." that CleanPath would return.
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The separator is kept in the cut so that "/a" yields "/" and not an empty string, which would
  // clean to ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string SysErrorText(std::string_view op, std::string_view path, int err) {
  std::string reason = strerror(err);
  // Only the first letter is lowered. The cast to unsigned char matters because tolower is
  // undefined for negative values other than EOF.
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return fmt::format("{} {}: {}", op, path, reason);
}

Result<std::string> ReadFile(const std::string& path) { return ReadCapped(path, kDefaultReadCap); }

Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path) {
  // Only the plain absence is told apart: ReadFile's error text would be
  // built and dropped at every call.
  struct stat st;
  // Other stat failures, such as a denied directory, fall through so that ReadFile reports them.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  ASSIGN_OR_RETURN(std::string content, ReadFile(path));
  return std::optional<std::string>(std::move(content));
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat makes a dangling link count as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

Looked LookAt(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  // A link or directory is reported as present but without an identity.
  if (!S_ISREG(st.st_mode)) return {true, std::nullopt};
  return {true, FileId{st.st_dev, st.st_ino}};
}

Status MakeDirs(const std::string& path, unsigned mode) {
  std::string clean = CleanPath(path);
  struct stat st;
  // stat follows links, so a link to a directory is accepted as the directory.
  if (stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(Error(SysErrorText("mkdir", clean, ENOTDIR)));
  }
  std::string parent = DirName(clean);
  // Parents come first, since mkdir creates one level only. The comparison ends the recursion at
  // the root.
  if (parent != clean) TRY(MakeDirs(parent, mode));
  // EEXIST is tolerated because another process may create the directory after the stat above.
  if (mkdir(clean.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return Fail(Error(SysErrorText("mkdir", clean, errno)));
  }
  return Ok();
}

Result<std::string> ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0) return Fail(Error(SysErrorText("readlink", "/proc/self/exe", errno)));
  // readlink adds no terminating zero, so the length must come from `n`.
  return std::string(buf.data(), static_cast<size_t>(n));
}

Result<std::string> ExecutableDir() {
  ASSIGN_OR_RETURN(std::string path, ExecutablePath());
  return DirName(path);
}

std::string FindOnPath(std::string_view name, std::string_view path_var) {
  size_t start = 0;
  // The "<=" lets a trailing ":" yield one last empty entry, so "/bin:" also searches the current
  // directory.
  while (start <= path_var.size()) {
    size_t end = path_var.find(':', start);
    if (end == std::string_view::npos) end = path_var.size();
    std::string_view dir = path_var.substr(start, end - start);
    start = end + 1;
    std::string candidate = AbsPath(JoinPath(dir.empty() ? "." : dir, name));
    struct stat st;
    // The regular-file test is needed because directories usually pass the X_OK check too.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

}  // namespace dovrel
