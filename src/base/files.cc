/*
 * Reads and writes whole files through owned descriptors, turning each failed system call into an
 * error that names the path. Writers loop until all bytes are out, then sync and close with the
 * result checked. Readers accept only regular files and count bytes against a cap, with Next and
 * Rest both drawing on ReadSome, which keeps that count.
 */
#include "base/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/paths.h"

namespace dovrel {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test, assigning an Fd to itself would close its descriptor and keep a dead
  // number.
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int Fd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Status Fd::Close(const std::string& path) {
  // Ownership is given up before closing, so even a failed close is not tried again on a number
  // that may by then belong to another file.
  int fd = Release();
  if (fd >= 0 && close(fd) != 0) return Fail(Error(SysErrorText("close", path, errno)));
  return Ok();
}

Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error(SysErrorText("write", path, errno)));
    }
    // A write may take only part: if 4 of "abcdef" are accepted, the next round sends "ef".
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// `flags` adds the caller's choice, such as truncating or appending, to the fixed ones. `mode`
// matters only when the file is created, and the umask still narrows it.
Status WriteSynced(const std::string& path, int flags, std::string_view bytes, mode_t mode) {
  Fd fd(open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (!fd.valid()) return Fail(Error(SysErrorText("open", path, errno)));
  TRY(WriteAll(fd.get(), bytes, path));
  if (fsync(fd.get()) != 0) return Fail(Error(SysErrorText("sync", path, errno)));
  return fd.Close(path);
}

// The new content is built in a temporary file beside the target, so the rename stays within one
// directory and swaps the name in a single step. Readers see the old file or the new one, never a
// partial one. Each step runs only while `written` holds, so the first error is the one returned.
Status ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string tmp = path + ".tmp.XXXXXX";
  Fd fd(mkstemp(tmp.data()));
  if (!fd.valid()) return Fail(Error(SysErrorText("create", path + ".tmp", errno)));
  Status written = WriteAll(fd.get(), bytes, tmp);
  // mkstemp creates the file for its owner alone; fchmod then sets exactly `mode`, whatever the
  // umask.
  if (written && fchmod(fd.get(), mode) != 0) {
    written = Fail(Error(SysErrorText("chmod", tmp, errno)));
  }
  // Synced before the rename, so that after a crash the name does not point at content that never
  // reached the disk.
  if (written && fsync(fd.get()) != 0) written = Fail(Error(SysErrorText("sync", tmp, errno)));
  if (Status closed = fd.Close(tmp); written && !closed) written = std::move(closed);
  if (written && rename(tmp.c_str(), path.c_str()) != 0) {
    written = Fail(Error(SysErrorText("rename", tmp, errno)));
  }
  // On failure only the temporary file goes; the target keeps its former content.
  if (!written) unlink(tmp.c_str());
  return written;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::string_view FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

Error NotRegular(const std::string& path, mode_t mode) {
  return Error(fmt::format("{} is not a regular file (it is a {}); refusing to read it", path,
                           FileKind(mode)));
}

Error OverCap(std::string_view what, int64_t cap) {
  return Error(
      fmt::format("{} holds more than {} bytes, the most this reads; refusing it", what, cap));
}

}  // namespace

Status RequireRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &st) != 0) return Fail(Error(SysErrorText("open", path, errno)));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegular(path, st.st_mode));
  return Ok();
}

Result<CappedReader> CappedReader::Open(const std::string& path, int64_t cap) {
  TRY(RequireRegularFile(path));
  // Without blocking: should the path have become a FIFO since it was
  // looked at, opening it must not wait for a writer.
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return Fail(Error(SysErrorText("open", path, errno)));
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer concerns the very file that will be
  // read.
  if (fstat(fd.get(), &st) != 0) return Fail(Error(SysErrorText("stat", path, errno)));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegular(path, st.st_mode));
  return CappedReader(std::move(fd), path, cap, st.st_size);
}

Result<size_t> CappedReader::ReadSome(char* into, size_t want) {
  // One byte past the cap is read, whatever the file's size claims, so a
  // file that grows while it is read is refused too.
  want = std::min(want, static_cast<size_t>(cap_ + 1 - read_));
  // Nothing is left to ask for once cap + 1 bytes were read, so a call after a refusal is refused
  // again instead of looking like the end of the file.
  if (want == 0) return Fail(OverCap(path_, cap_));
  for (;;) {
    ssize_t n = read(fd_.get(), into, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error(SysErrorText("read", path_, errno)));
    }
    read_ += n;
    if (read_ > cap_) return Fail(OverCap(path_, cap_));
    return static_cast<size_t>(n);
  }
}

// The view points into the reader's buffer and holds only until the next call. An empty view means
// the end.
Result<std::string_view> CappedReader::Next() {
  if (buffer_.empty()) buffer_.resize(65536);
  ASSIGN_OR_RETURN(size_t n, ReadSome(buffer_.data(), buffer_.size()));
  return std::string_view(buffer_.data(), n);
}

Result<std::string> CappedReader::Rest() {
  // Room for the size the file claimed and one byte more, which a file
  // that has not grown leaves unread: its end is then seen by the next
  // read without growing the string.
  std::string content;
  // Bytes already handed out by Next are not counted again. With 10 bytes left and a cap of 100
  // the string gets 11: one read fills 10, the next asks for 1 and gets 0. A claim above the cap
  // is cut to it, leaving room for the one byte that proves the excess.
  const int64_t claimed = std::clamp<int64_t>(size_ - read_, 0, cap_);
  content.resize(static_cast<size_t>(claimed) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    ASSIGN_OR_RETURN(size_t n, ReadSome(content.data() + filled, content.size() - filled));
    if (n == 0) break;
    filled += n;
  }
  content.resize(filled);
  return content;
}

Result<std::string> ReadCapped(const std::string& path, int64_t cap) {
  ASSIGN_OR_RETURN(CappedReader reader, CappedReader::Open(path, cap));
  return reader.Rest();
}

Result<std::string> ReadStreamCapped(std::istream& in, int64_t cap, std::string_view what) {
  std::string content;
  const size_t limit = static_cast<size_t>(cap) + 1;
  char buf[65536];
  while (content.size() < limit && in) {
    in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, limit - content.size())));
    // The last block is usually short and sets the stream's fail state, yet its bytes count, so
    // gcount decides how much is kept. Only bad() below is treated as an error.
    content.append(buf, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return Fail("reading {} failed", what);
  if (content.size() > static_cast<size_t>(cap)) return Fail(OverCap(what, cap));
  return content;
}

}  // namespace dovrel
