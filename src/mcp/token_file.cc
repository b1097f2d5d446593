/*
 * Loads a token file into a table and swaps in a new table when the file changes. Both the first
 * load and later ones go through ReadTokenFile, which opens the file, checks the opened
 * descriptor, reads it and hands the text to TokenTable::Parse. TokenFile::Open does this once and
 * fails if it fails; afterwards Current() stats the path and loads again only when the stamp
 * differs from the one last seen. The mutex is held for the whole look, so other callers wait
 * while a changed file is read.
 */
#include "mcp/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/paths.h"

namespace dovrel {
namespace {

constexpr std::chrono::seconds kLookEvery{1};

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

TokenFileStamp StampOf(const struct stat& st) {
  return TokenFileStamp{st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim),
                   Nanoseconds(st.st_ctim)};
}

// The file holds every key to the server: only its owner, who runs the
// server, may read it or change it.
Status CheckKeptPrivate(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return Fail("token file {} is not a regular file", path);
  if (st.st_uid != geteuid()) {
    return Fail("token file {} belongs to another user (uid {}); it must be yours", path,
                st.st_uid);
  }
  // One group or other bit is enough: 0640 & 077 is 040, so it is refused, while 0400 & 077 is 0
  // and passes.
  if ((st.st_mode & 077) != 0) {
    return Fail("token file {} may be read or changed by others (mode {:04o}): chmod 600 {}", path,
                st.st_mode & 07777, path);
  }
  if (st.st_size > static_cast<off_t>(kMaxTokenFileBytes)) {
    return Fail("token file {} is over {} bytes", path, kMaxTokenFileBytes);
  }
  return Ok();
}

Result<std::string> ReadTokenBytes(int fd, const std::string& path) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error(SysErrorText("read", path, errno)));
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    // The file may have grown since it was checked.
    if (text.size() > kMaxTokenFileBytes) {
      return Fail("token file {} is over {} bytes", path, kMaxTokenFileBytes);
    }
  }
}

}  // namespace

Result<TokenTable> ReadTokenFile(const std::string& path, TokenFileStamp* stamp) {
  // Non-blocking, so that a FIFO put in its place is refused rather than
  // waited on; the checks are made on what was opened.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return Fail(Error(SysErrorText("open", path, errno)));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Fail(Error(SysErrorText("stat", path, errno)));
  TRY(CheckKeptPrivate(path, st));
  ASSIGN_OR_RETURN(std::string text, ReadTokenBytes(fd.get(), path));
  // Filled before parsing, so a text that Parse refuses still leaves its stamp with the caller. It
  // comes from the fstat made before the read, so a write landing during the read can show up as a
  // newer stamp on the next look.
  if (stamp != nullptr) *stamp = StampOf(st);
  Result<TokenTable> table = TokenTable::Parse(text);
  if (!table) return Fail("token file {}, {}", path, table.error().message());
  return table;
}

Result<std::unique_ptr<TokenFile>> TokenFile::Open(std::string path, Clock clock, Log log) {
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  TokenFileStamp stamp;
  ASSIGN_OR_RETURN(TokenTable table, ReadTokenFile(path, &stamp));
  return std::unique_ptr<TokenFile>(
      new TokenFile(std::move(path), std::move(clock), std::move(log), std::move(table), stamp));
}

// last_look_ is set by calling clock_, which works because the class declares clock_ first.
TokenFile::TokenFile(std::string path, Clock clock, Log log, TokenTable table, TokenFileStamp stamp)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      log_(std::move(log)),
      table_(std::make_shared<const TokenTable>(std::move(table))),
      seen_(stamp),
      last_look_(clock_()) {}

std::shared_ptr<const TokenTable> TokenFile::Current() {
  std::lock_guard lock(mu_);
  const Time now = clock_();
  if (now - last_look_ >= kLookEvery) {
    // Set before looking, so a look that fails also waits a full second before the next.
    last_look_ = now;
    LookLocked();
  }
  return table_;
}

void TokenFile::LookLocked() {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    if (!missing_logged_) {
      log_(fmt::format("token file gone or unreadable: {}; the last good tokens stay in force",
                       SysErrorText("stat", path_, errno)));
      missing_logged_ = true;
    }
    // With no stamp kept, the file is read again when it returns, even if its stamp is the old
    // one.
    seen_.reset();
    return;
  }
  missing_logged_ = false;
  if (seen_ && *seen_ == StampOf(st)) return;
  // ReadTokenFile leaves the stamp alone when one of its checks refuses the file, so the stamp of
  // this stat is then the one remembered.
  TokenFileStamp stamp = StampOf(st);
  Result<TokenTable> table = ReadTokenFile(path_, &stamp);
  // Whatever the outcome, this version has been looked at: a refused one
  // is logged once, not every second until it is fixed.
  seen_ = stamp;
  if (!table) {
    log_(fmt::format("{}; the change is not used, the previous tokens stay in force",
                     table.error().message()));
    return;
  }
  // The pointer is replaced, not the table behind it: a caller still holding the old table keeps
  // reading it unchanged.
  table_ = std::make_shared<const TokenTable>(std::move(*table));
  log_(fmt::format("token file {} re-read: {}", path_, table_->Describe()));
}

}  // namespace dovrel
