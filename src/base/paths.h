// Lexical path handling and small file-system helpers (POSIX paths only).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dovrel {

// The shortest lexically equivalent path: repeated separators collapsed,
// "." elements removed, "x/.." pairs removed, ".." at the root dropped.
// "" becomes ".".
std::string CleanPath(std::string_view path);

// `path` made absolute against the current directory, then cleaned.
std::string AbsPath(std::string_view path);

// `path` made absolute against `cwd` (itself absolute), then cleaned; an
// empty `cwd` means the current directory.
std::string AbsPathFrom(std::string_view cwd, std::string_view path);

// Joins with "/" and cleans; empty elements are skipped.
std::string JoinPath(std::string_view a, std::string_view b);

// All but the last element, cleaned ("/a/b" -> "/a", "/a" -> "/", "a" -> ".").
std::string DirName(std::string_view path);

// The last element ("/a/b/" -> "b", "/" -> "/", "" -> ".").
std::string BaseName(std::string_view path);

// "<op> <path>: <reason>" for the current errno, reason in lower case
// ("open /x: no such file or directory").
std::string SysErrorText(std::string_view op, std::string_view path, int err);

// The whole content of a regular file of at most kDefaultReadCap bytes
// (ReadCapped), or the error "open <path>: <reason>" or ReadCapped's.
Result<std::string> ReadFile(const std::string& path);

// ReadFile's answer, or nothing when no file is at `path`: for the files a
// program looks for on every call, whose absence is the common case.
Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path);

// True when `path` names an existing file system object.
bool PathExists(const std::string& path);

// Which file a path led to: its device and inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The file `path` leads to (links followed), or nullopt when nothing is
// there or it cannot be looked at.
std::optional<FileId> FileIdOf(const std::string& path);

// What lstat says of `path`: whether anything is there, and the file's
// identity when it is a regular file itself (not a link).
struct Looked {
  bool exists = false;
  std::optional<FileId> regular;
};
Looked LookAt(const std::string& path);

// Creates `path` and its missing parents with `mode` (parents that exist are
// left as they are).
Status MakeDirs(const std::string& path, unsigned mode);

// `path` made absolute with every symbolic link of its longest existing
// prefix resolved; the not-yet-existing tail is appended as it is, and a
// dangling link is followed to where a file created through it would land.
// Never fails: at worst the absolute (or the given) path.
std::string ResolveLinks(std::string_view path);

// The path of the running executable, symbolic links resolved.
Result<std::string> ExecutablePath();

// The directory holding the running executable.
Result<std::string> ExecutableDir();

// Where a shell would find the program `name` on the search path
// `path_var` (directories separated by ":", an empty one meaning the
// current directory): the first directory holding an executable regular
// file of that name, joined with the name and made absolute; "" when there
// is none.
std::string FindOnPath(std::string_view name, std::string_view path_var);

}  // namespace dovrel
