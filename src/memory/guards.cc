#include "memory/guards.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "base/warn.h"

namespace dovrel {
namespace {

const RE2& TokenPattern() {
  static const auto* const re = new RE2(R"(^[A-Za-z0-9][A-Za-z0-9 ._:-]{0,39}$)");
  return *re;
}

Status RefuseSecret(const std::string& label) {
  if (label.empty()) return Ok();
  return Fail(
      "refusing to store what looks like {}. The kestrin is plaintext SQLite: store a pointer "
      "(vault item, file path), not the value. Override with --allow-secret only if this is a "
      "false positive",
      label);
}

// libc's realpath(3), which needs every element of `path` to exist.
std::optional<std::string> ResolveExisting(const std::string& path) {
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
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::string target(PATH_MAX, '\0');
  ssize_t n = readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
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

// Narrows a regular file to 0600 and only then empties it, so that neither
// the old content nor the new one is ever readable through wider bits, and
// a file whose bits cannot be narrowed is refused before it is emptied.
// Pipes and devices hold nothing at rest and are written as they are.
Status NarrowAndTruncate(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(Error(SysErrorText("stat", path, errno)));
  if (!S_ISREG(st.st_mode)) return Ok();
  if (fchmod(fd, 0600) != 0) return Fail(Error(SysErrorText("chmod", path, errno)));
  if (ftruncate(fd, 0) != 0) return Fail(Error(SysErrorText("truncate", path, errno)));
  return Ok();
}

}  // namespace

Status GuardText(AllowSecret allow, std::initializer_list<std::string_view> texts) {
  if (allow == AllowSecret::kYes) return Ok();
  return RefuseSecret(FirstSecretLabel(texts));
}

Status GuardText(AllowSecret allow, const std::vector<std::string>& texts) {
  if (allow == AllowSecret::kYes) return Ok();
  return RefuseSecret(FirstSecretLabel(texts));
}

Status CheckToken(std::string_view what, std::string_view value) {
  if (RE2::PartialMatch(value, TokenPattern())) return Ok();
  return Fail("invalid {} {}: letters, digits, space and . _ : - only, 40 characters max", what,
              Repr(value));
}

std::string realpath(std::string_view path) {
  const std::string absolute = AbsPath(path);
  if (absolute.empty() || absolute.front() != '/') return std::string(path);
  std::string dir = absolute;
  std::string tail;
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

GitAnswer gitWouldTrack(std::string_view path) {
  constexpr std::chrono::milliseconds kGitLimit{3000};
  // Both the directory and the path handed to git are absolute, so git can
  // never read either of them as an option.
  const std::string absolute = AbsPath(path);
  if (absolute.empty() || absolute.front() != '/') return GitAnswer::kUnknown;
  const std::string dir = DirName(absolute);
  ProcessResult inside =
      RunProcess({"git", "-C", dir, "rev-parse", "--is-inside-work-tree"}, kGitLimit);
  if (!inside.ok()) return GitAnswer::kUnknown;
  if (TrimSpace(inside.out) != "true") return GitAnswer::kNo;
  ProcessResult ignored = RunProcess({"git", "-C", dir, "check-ignore", "-q", absolute}, kGitLimit);
  return ignored.ok() ? GitAnswer::kNo : GitAnswer::kYes;
}

Status GuardOutside(const Env& env, std::string_view path, AllowOutside allow) {
  if (allow == AllowOutside::kYes) return Ok();
  const std::string resolved = realpath(path);
  const std::string root = realpath(env.ProjectRoot());
  if (resolved == root || resolved.starts_with(root + "/")) return Ok();
  return Fail(
      "{} resolves to {}, outside the project ({}).\nThis writes every memory in cleartext. "
      "Choose a path inside the project, or pass --allow-outside if that is deliberate.",
      path, resolved, root);
}

Status GuardPlaintextOut(std::string_view path, AllowTracked allow) {
  switch (gitWouldTrack(path)) {
    case GitAnswer::kYes:
      if (allow == AllowTracked::kYes) return Ok();
      return Fail(
          "{} is inside a git repository and is not gitignored.\nA snapshot is every memory in "
          "cleartext. Add it to .gitignore first,\npick a path outside the repo, or pass "
          "--allow-tracked if you really\nintend to commit the contents of this kestrin.",
          path);
    case GitAnswer::kNo:
      return Ok();
    case GitAnswer::kUnknown:
      Warn(fmt::format("note: cannot ask git about {}; it is being written in cleartext", path));
      return Ok();
  }
  return Ok();
}

Status GuardOutfile(std::string_view path, std::string_view marker, ForceOverwrite force) {
  if (force == ForceOverwrite::kYes) return Ok();
  const std::string name(path);
  Fd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Ok();
  std::string head(4096, '\0');
  ssize_t n = read(fd.get(), head.data(), head.size());
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (head.find(marker) != std::string::npos) return Ok();
  return Fail(
      "{} exists and was not generated by this command.\nRefusing to overwrite it. Pick another "
      "--out, or pass --force",
      path);
}

Status WritePrivate(const std::string& path, std::string_view content) {
  // No O_TRUNC: emptying waits until the bits are narrowed.
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return Fail(Error(SysErrorText("open", path, errno)));
  TRY(NarrowAndTruncate(fd.get(), path));
  TRY(WriteAll(fd.get(), content, path));
  return fd.Close(path);
}

}  // namespace dovrel
