// Guards against secrets going into the store and memories leaking out of
// it: secret screening of texts, identifier checks, and the checks around
// every file that receives a cleartext dump.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "memory/record.h"
#include "memory/secrets.h"
#include "store/env.h"

namespace dovrel {

enum class AllowSecret { kNo, kYes };
enum class AllowOutside { kNo, kYes };
enum class AllowTracked { kNo, kYes };
enum class ForceOverwrite { kNo, kYes };

// Refuses ("refusing to store text that is not valid UTF-8 ...") a text
// that is not well-formed UTF-8, so every stored row reads back in any
// SQLite client and exports as JSON; then refuses ("refusing to store what
// looks like <first label>. ...") when the texts, joined by line feeds,
// hold a secret (FirstSecretLabel), a check AllowSecret::kYes skips. Every
// text a command stores goes through it before the first write.
Status GuardText(AllowSecret allow, std::initializer_list<std::string_view> texts);
Status GuardText(AllowSecret allow, const std::vector<std::string>& texts);

// Refuses a text that is not well-formed UTF-8, naming the first bad
// byte and its offset.
Status CheckUtf8(std::string_view text);

// Refuses a title (as it will be stored) of more than kMaxTitleChars
// characters, saying to put the rest in the body. Every path that stores a
// title (remember, update, import) calls it before the first write.
Status CheckTitleLength(std::string_view title);

// Refuses a title holding a NUL byte or a control character other than a
// tab (C0, DEL, C1): a title is one line, and a terminal escape in it would
// be obeyed by the terminal of whoever lists it. Every path that stores a
// title calls it with CheckTitleLength.
Status CheckTitleText(std::string_view title);

// Accepts 1 to 40 ASCII characters: a letter or digit, then letters,
// digits, blanks and ". _ : -". Refuses with "invalid <what> <Repr(value)>:
// letters, digits, space and . _ : - only, 40 characters max".
Status CheckToken(std::string_view what, std::string_view value);

// `path` made absolute with every symbolic link of its longest existing
// prefix resolved; the not-yet-existing tail is appended as it is. Never
// fails: at worst the absolute (or the given) path.
std::string realpath(std::string_view path);

enum class GitAnswer { kYes, kNo, kUnknown };
// Whether git would track a file at `path`: inside a work tree and not
// ignored. Unknown when git cannot be asked (missing, failing, slow).
GitAnswer gitWouldTrack(const CallContext& ctx, std::string_view path);

// Refuses a path that resolves outside the project root. A caller that
// accepts writes the file at realpath(path), the place judged here, so that
// a "link/.." in the given text cannot lead elsewhere.
Status GuardOutside(const Env& env, std::string_view path, AllowOutside allow);

// Refuses a path git would track (unless allowed); notes on standard error
// when git cannot be asked. Messages name `shown` (the path as the caller
// gave it) when it is not empty, else `path`.
Status GuardPlaintextOut(const CallContext& ctx, std::string_view path, AllowTracked allow,
                         std::string_view shown = "");

// Refuses to overwrite an existing file whose first 4096 bytes do not hold
// `marker` (the sign that this command wrote it). The refusal names `shown`
// when it is not empty, else `path`.
Status GuardOutfile(std::string_view path, std::string_view marker, ForceOverwrite force,
                    std::string_view shown = "");

// Refuses a dump target that is the project's database or one of its
// companion files (-wal, -shm, -journal): a dump written there would
// destroy the store it was taken from. `target` is compared once resolved.
Status GuardNotStore(const Env& env, std::string_view target);

// How a cleartext dump file may be placed.
struct DumpGuards {
  std::string_view marker;  // a file holding this in its first 4096 bytes is ours to replace
  AllowOutside outside = AllowOutside::kNo;
  ForceOverwrite force = ForceOverwrite::kNo;
  AllowTracked tracked = AllowTracked::kNo;
};

// Runs GuardOutside, GuardNotStore, GuardOutfile and GuardPlaintextOut on
// `path` for a cleartext dump, in that order, and returns the resolved path
// the dump must be written to, or the first refusal.
Result<std::string> GuardDump(const Env& env, std::string_view path, const DumpGuards& guards);

// Writes a cleartext dump: GuardDump, then the file the path resolves to is
// replaced through a temporary file (0600 from its first byte), a flush and
// a rename, so a failed write leaves any previous file whole. Returns the
// path written (resolved).
Result<std::string> WriteDump(const Env& env, std::string_view path, std::string_view content,
                              const DumpGuards& guards);

// Writes `content` to `path` with permission bits 0600, set before the
// first byte is written; an existing file is narrowed to 0600, then
// truncated. Errors read "open|chmod|truncate|write|close <path>: <reason>";
// a regular file whose bits cannot be narrowed is refused untouched.
Status WritePrivate(const std::string& path, std::string_view content);

}  // namespace dovrel
