/*
 * Vets text before it is stored and paths before they are written; a check passes with Ok or
 * refuses with an error that gives the reason and often the way out. The text checks cover
 * encoding, titles, short tokens and secrets. The path guards can be called singly, but GuardDump
 * chains them over one resolved target and returns that target, which WriteDump then writes. Some
 * refusals can be waived by an argument, while bad UTF-8 and the store's own files cannot. Nothing
 * is kept between calls except the compiled token pattern.
 */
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
#include "base/unicode.h"

namespace dovrel {
namespace {

// Compiled on the first call and deliberately never freed, so it stays usable while the program
// shuts down. One leading letter or digit plus up to 39 more characters gives the limit of 40; an
// empty value, or one starting with a blank or a dash, does not match.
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

// Narrows a regular file to 0600 and only then empties it, so that neither
// the old content nor the new one is ever readable through wider bits, and
// a file whose bits cannot be narrowed is refused before it is emptied.
// Pipes and devices hold nothing at rest and are written as they are.
Status NarrowAndTruncate(int fd, const std::string& path) {
  struct stat st;
  // Works on the open descriptor rather than the path, so the file examined, narrowed and emptied
  // is one and the same even if the path is renamed meanwhile.
  if (fstat(fd, &st) != 0) return Fail(Error(SysErrorText("stat", path, errno)));
  if (!S_ISREG(st.st_mode)) return Ok();
  if (fchmod(fd, 0600) != 0) return Fail(Error(SysErrorText("chmod", path, errno)));
  if (ftruncate(fd, 0) != 0) return Fail(Error(SysErrorText("truncate", path, errno)));
  return Ok();
}

}  // namespace

Status CheckUtf8(std::string_view text) {
  std::optional<size_t> bad = InvalidUtf8At(text);
  if (!bad) return Ok();
  return Fail(
      "refusing to store text that is not valid UTF-8 (byte 0x{:02X} at offset {}): convert it "
      "to UTF-8 first",
      static_cast<unsigned char>(text[*bad]), *bad);
}

Status CheckTitleLength(std::string_view title) {
  const size_t n = RuneCount(title);
  // The limit is inclusive: a title of exactly kMaxTitleChars passes.
  if (n <= kMaxTitleChars) return Ok();
  return Fail(
      "the title is {} characters long; the limit is {}. Keep the title to one short line and put "
      "the rest in the body (--body)",
      n, kMaxTitleChars);
}

Status CheckTitleText(std::string_view title) {
  for (size_t i = 0; i < title.size(); ++i) {
    const auto byte = static_cast<unsigned char>(title[i]);
    // Tab is the one control character let through; a line feed is refused, which keeps a title to
    // one line.
    const bool c0 = byte < 0x20 && byte != '\t';
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1 = byte == 0xC2 && i + 1 < title.size() &&
                    static_cast<unsigned char>(title[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(title[i + 1]) <= 0x9F;
    if (c0 || c1 || byte == 0x7F) {
      // For C2 xx the second byte equals the code point, so "a" followed by C2 85 is reported as
      // U+0085 at byte 1, the offset of the lead byte.
      const unsigned code = c1 ? static_cast<unsigned char>(title[i + 1]) : byte;
      return Fail(
          "the title holds a control character (U+{:04X} at byte {}); a title is one line of "
          "printable text",
          code, i);
    }
  }
  return Ok();
}

Status GuardText(AllowSecret allow, std::initializer_list<std::string_view> texts) {
  // Runs before `allow` is looked at: permitting a secret does not permit invalid UTF-8.
  for (std::string_view text : texts) TRY(CheckUtf8(text));
  if (allow == AllowSecret::kYes) return Ok();
  return RefuseSecret(FirstSecretLabel(texts));
}

Status GuardText(AllowSecret allow, const std::vector<std::string>& texts) {
  for (std::string_view text : texts) TRY(CheckUtf8(text));
  if (allow == AllowSecret::kYes) return Ok();
  return RefuseSecret(FirstSecretLabel(texts));
}

Status CheckToken(std::string_view what, std::string_view value) {
  // The pattern is anchored at both ends, so this partial match still has to cover the whole
  // value.
  if (RE2::PartialMatch(value, TokenPattern())) return Ok();
  return Fail("invalid {} {}: letters, digits, space and . _ : - only, 40 characters max", what,
              Repr(value));
}

std::string realpath(std::string_view path) { return ResolveLinks(path); }

GitAnswer gitWouldTrack(const CallContext& ctx, std::string_view path) {
  // Both the directory and the path handed to git are absolute, so git can
  // never read either of them as an option.
  const std::string absolute = AbsPath(path);
  if (absolute.empty() || absolute.front() != '/') return GitAnswer::kUnknown;
  // Git is started in the parent directory because the file itself may not exist yet.
  const std::string dir = DirName(absolute);
  ProcessResult inside =
      RunProcess(ctx, {"git", "-C", dir, "rev-parse", "--is-inside-work-tree"}, kGitLimit);
  // Git exits with an error outside any repository, so that case is kUnknown too. Inside a .git
  // directory it succeeds but prints "false", which is kNo.
  if (!inside.ok()) return GitAnswer::kUnknown;
  if (TrimSpace(inside.out) != "true") return GitAnswer::kNo;
  ProcessResult ignored =
      RunProcess(ctx, {"git", "-C", dir, "check-ignore", "-q", absolute}, kGitLimit);
  // check-ignore exits with 0 only for an ignored path. Any other outcome, including a failure of
  // git, counts as kYes, the answer that makes GuardPlaintextOut refuse. A file already in the
  // index is not reported as ignored, even when a pattern matches it.
  return ignored.ok() ? GitAnswer::kNo : GitAnswer::kYes;
}

Status GuardOutside(const Env& env, std::string_view path, AllowOutside allow) {
  if (allow == AllowOutside::kYes) return Ok();
  const std::string resolved = realpath(path);
  const std::string root = realpath(env.ProjectRoot());
  // Both sides are resolved, so a link inside the project that leads out of it is refused. The
  // added slash keeps a root of /work/app from admitting /work/app2.
  if (resolved == root || resolved.starts_with(root + "/")) return Ok();
  return Fail(
      "{} resolves to {}, outside the project ({}).\nThis writes every memory in cleartext. "
      "Choose a path inside the project, or pass --allow-outside if that is deliberate.",
      path, resolved, root);
}

Status GuardPlaintextOut(const CallContext& ctx, std::string_view path, AllowTracked allow,
                         std::string_view shown) {
  if (shown.empty()) shown = path;
  switch (gitWouldTrack(ctx, path)) {
    case GitAnswer::kYes:
      if (allow == AllowTracked::kYes) return Ok();
      return Fail(
          "{} is inside a git repository and is not gitignored.\nA snapshot is every memory in "
          "cleartext. Add it to .gitignore first,\npick a path outside the repo, or pass "
          "--allow-tracked if you really\nintend to commit the contents of this kestrin.",
          shown);
    case GitAnswer::kNo:
      return Ok();
    case GitAnswer::kUnknown:
      // Not knowing is no refusal: the write goes ahead with a warning.
      ctx.Warn(
          fmt::format("note: cannot ask git about {}; it is being written in cleartext", shown));
      return Ok();
  }
  return Ok();
}

Status GuardOutfile(std::string_view path, std::string_view marker, ForceOverwrite force,
                    std::string_view shown) {
  if (force == ForceOverwrite::kYes) return Ok();
  if (shown.empty()) shown = path;
  const std::string name(path);
  Fd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Ok();
  // Only the first 4096 bytes are searched, so a generated file must carry its marker there. An
  // empty file or a failed read leaves nothing to find and is refused like a foreign file.
  std::string head(4096, '\0');
  ssize_t n = read(fd.get(), head.data(), head.size());
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (head.find(marker) != std::string::npos) return Ok();
  return Fail(
      "{} exists and was not generated by this command.\nRefusing to overwrite it. Pick another "
      "--out, or pass --force",
      shown);
}

Status GuardNotStore(const Env& env, std::string_view target) {
  const std::string resolved = realpath(target);
  const std::string db = realpath(env.db_path);
  // The database itself, then the side files SQLite keeps next to it under the same name;
  // overwriting one of those can corrupt the store as well.
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    if (resolved == db + std::string(suffix)) {
      return Fail(
          "refusing to write over {}: it is this kestrin's own database{}. Pick another path",
          target, suffix.empty() ? "" : " journal");
    }
  }
  return Ok();
}

Result<std::string> GuardDump(const Env& env, std::string_view path, const DumpGuards& guards) {
  TRY(GuardOutside(env, path, guards.outside));
  // Resolved once, so the remaining guards and the caller all deal with the same file.
  std::string target = realpath(path);
  TRY(GuardNotStore(env, target));
  // The messages quote the path as the caller gave it; the checks judge
  // the file that will really be written.
  TRY(GuardOutfile(target, guards.marker, guards.force, path));
  // Comes last because it may run git and print a warning, which would be noise for a dump another
  // guard refuses.
  TRY(GuardPlaintextOut(env.Ctx(), target, guards.tracked, path));
  return target;
}

Result<std::string> WriteDump(const Env& env, std::string_view path, std::string_view content,
                              const DumpGuards& guards) {
  ASSIGN_OR_RETURN(std::string target, GuardDump(env, path, guards));
  // Writes to the resolved target and not to `path`, which keeps the write on the file the guards
  // judged.
  TRY(ReplaceFile(target, content));
  return target;
}

// The mode given to open applies only to a file it creates; an existing one gets its 0600 from
// NarrowAndTruncate, before any content is written.
Status WritePrivate(const std::string& path, std::string_view content) {
  // No O_TRUNC: emptying waits until the bits are narrowed.
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return Fail(Error(SysErrorText("open", path, errno)));
  TRY(NarrowAndTruncate(fd.get(), path));
  TRY(WriteAll(fd.get(), content, path));
  // The result of closing is passed on, since a write error may surface only then.
  return fd.Close(path);
}

}  // namespace dovrel
