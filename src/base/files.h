// File descriptors and writing whole files so that a reader never sees half
// of one. The one home of these helpers: every writer of files uses them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace dovrel {

// Owns a file descriptor and closes it on every path out of scope.
// Move-only; -1 holds nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int Release();
  // Closes the descriptor now, ignoring errors (for paths already failing).
  void Reset();
  // Closes the descriptor now; errors read "close <path>: <reason>". A write
  // to a file is only known to have landed once this succeeds.
  Status Close(const std::string& path);

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`, retrying after interruptions. Errors read
// "write <path>: <reason>".
// Whether `path` is a directory (following links); false when it cannot be
// looked at.
bool IsDirectory(const std::string& path);

Status WriteAll(int fd, std::string_view bytes, const std::string& path);

// Opens `path` for writing with `flags` added (O_TRUNC or O_APPEND),
// creating it with `mode` (less the umask), writes all of `bytes`, flushes
// them to disk and closes it. Errors read "<op> <path>: <reason>".
Status WriteSynced(const std::string& path, int flags, std::string_view bytes, mode_t mode);

// Writes `bytes` to a fresh file beside `path` (created 0600, so the bits
// are narrow before the first byte, then set to `mode`), flushes it to disk
// and renames it over `path`: readers, and a later run after an
// interruption, see the old file or the new one, never a partial one. On
// failure the temporary file is removed and `path` is untouched. Errors
// read "<op> <path>: <reason>".
Status ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// The most ReadFile reads: far above any configuration or settings file,
// far below what a device or a runaway file would feed it.
inline constexpr int64_t kDefaultReadCap = int64_t{64} << 20;

// Refuses, before anything opens it for reading, a path (links followed)
// that is not a regular file: a FIFO would block the reader for ever, and a
// device or socket has no end. The error reads "<path> is not a regular
// file (it is a <kind>); refusing to read it", or "open <path>: <reason>"
// when it cannot be looked at.
Status RequireRegularFile(const std::string& path);

// Reads the regular file at `path` on a caller's behalf: refused first by
// RequireRegularFile, then opened without blocking and read for at most
// `cap` + 1 bytes whatever its size claims, so a file that grows while it
// is read is refused as well ("<path> holds more than <cap> bytes, the most
// this reads; refusing it"). Other errors read "<op> <path>: <reason>".
Result<std::string> ReadCapped(const std::string& path, int64_t cap);

// The same file read in chunks, under the same rules, for a reader that
// must not hold the whole of it.
class CappedReader {
 public:
  static Result<CappedReader> Open(const std::string& path, int64_t cap);

  // The next chunk of the file, empty at its end; past the cap, the error
  // ReadCapped gives.
  Result<std::string_view> Next();

  // The rest of the file, whole, under the same cap.
  Result<std::string> Rest();

 private:
  CappedReader(Fd fd, std::string path, int64_t cap, int64_t size)
      : fd_(std::move(fd)), path_(std::move(path)), cap_(cap), size_(size) {}

  // Reads into `into` at most `want` bytes (never past cap + 1 in all);
  // the count read, 0 at the end.
  Result<size_t> ReadSome(char* into, size_t want);

  Fd fd_;
  std::string path_;
  int64_t cap_;
  int64_t size_;  // what the file's size claimed when it was opened
  int64_t read_ = 0;
  std::vector<char> buffer_;  // Next's, made at its first call
};

// Reads `in` to its end, at most `cap` bytes; more is refused ("<what>
// holds more than <cap> bytes, the most this reads; refusing it"), as is a
// failing read ("reading <what> failed"). For standard input, which has no
// size to check first.
Result<std::string> ReadStreamCapped(std::istream& in, int64_t cap, std::string_view what);

}  // namespace dovrel
