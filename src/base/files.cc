#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/paths.h"

namespace dovrel {

Fd& Fd::operator=(Fd&& other) noexcept {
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
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status WriteSynced(const std::string& path, int flags, std::string_view bytes, mode_t mode) {
  Fd fd(open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (!fd.valid()) return Fail(Error(SysErrorText("open", path, errno)));
  TRY(WriteAll(fd.get(), bytes, path));
  if (fsync(fd.get()) != 0) return Fail(Error(SysErrorText("sync", path, errno)));
  return fd.Close(path);
}

Status ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string tmp = path + ".tmp.XXXXXX";
  Fd fd(mkstemp(tmp.data()));
  if (!fd.valid()) return Fail(Error(SysErrorText("create", path + ".tmp", errno)));
  Status written = WriteAll(fd.get(), bytes, tmp);
  if (written && fchmod(fd.get(), mode) != 0) {
    written = Fail(Error(SysErrorText("chmod", tmp, errno)));
  }
  if (written && fsync(fd.get()) != 0) written = Fail(Error(SysErrorText("sync", tmp, errno)));
  if (Status closed = fd.Close(tmp); written && !closed) written = std::move(closed);
  if (written && rename(tmp.c_str(), path.c_str()) != 0) {
    written = Fail(Error(SysErrorText("rename", tmp, errno)));
  }
  if (!written) unlink(tmp.c_str());
  return written;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace dovrel
