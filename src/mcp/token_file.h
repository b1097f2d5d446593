// The token file of `mcp --http --tokens FILE`, read at start and re-read
// while the server runs, so that a team adds or revokes a token without a
// restart.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "mcp/token_table.h"

namespace dovrel {

// The largest token file read.
inline constexpr size_t kMaxTokenFileBytes = 1 << 20;

// What tells one version of a file from another without reading it.
struct TokenFileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;  // moves on chmod and chown too
  bool operator==(const TokenFileStamp&) const = default;
};

// Reads and parses the token file at `path`, with the stamp of what was
// read. Refuses a file that is not a regular file, that belongs to another
// user, that group or others may read or write (any of the mode's 077
// bits), or that is over kMaxTokenFileBytes; and a text TokenTable::Parse
// refuses, as "token file <path>, line N: ...". A file that cannot be
// opened gives "open <path>: <reason>".
Result<TokenTable> ReadTokenFile(const std::string& path, TokenFileStamp* stamp = nullptr);

// The table in force and its file. Thread-safe.
class TokenFile {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Where the messages about re-reading go (the server's warnings).
  using Log = std::function<void(const std::string& line)>;

  // Reads `path` (ReadTokenFile's refusals end the start). `clock` defaults
  // to the steady clock; tests pass their own.
  static Result<std::unique_ptr<TokenFile>> Open(std::string path, Clock clock, Log log);

  // The table in force. At most once a second (by the clock), first looks
  // at the file: when it changed, re-reads it; a new version that is
  // refused leaves the table as it was and is logged once, with the
  // reason; a file that disappears leaves the table as it was and is
  // logged once until it is back. A successful re-read is logged with the
  // new counts. The table returned stays valid as long as it is held.
  std::shared_ptr<const TokenTable> Current();

  const std::string& path() const { return path_; }

 private:
  using Time = std::chrono::steady_clock::time_point;
  TokenFile(std::string path, Clock clock, Log log, TokenTable table, TokenFileStamp stamp);
  void LookLocked();

  const std::string path_;
  const Clock clock_;
  const Log log_;

  // Guarded by mu_.
  std::mutex mu_;
  std::shared_ptr<const TokenTable> table_;
  std::optional<TokenFileStamp> seen_;  // the version last looked at, good or not; none while missing
  Time last_look_;
  bool missing_logged_ = false;
};

}  // namespace dovrel
