#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>

#include "base/paths.h"

namespace dovrel {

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

Status ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".tmp.XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return Fail(Error(SysErrorText("create", path + ".tmp", errno)));
  Status written = WriteAll(fd, bytes, tmp);
  if (written && fchmod(fd, 0600) != 0) written = Fail(Error(SysErrorText("chmod", tmp, errno)));
  if (written && fsync(fd) != 0) written = Fail(Error(SysErrorText("sync", tmp, errno)));
  if (close(fd) != 0 && written) written = Fail(Error(SysErrorText("close", tmp, errno)));
  if (written && rename(tmp.c_str(), path.c_str()) != 0) {
    written = Fail(Error(SysErrorText("rename", tmp, errno)));
  }
  if (!written) unlink(tmp.c_str());
  return written;
}

}  // namespace dovrel
