// Writing whole files so that a reader never sees half of one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace dovrel {

// Writes all of `bytes` to `fd`, retrying after interruptions. Errors read
// "write <path>: <reason>".
Status WriteAll(int fd, std::string_view bytes, const std::string& path);

// Writes `bytes` to a fresh file beside `path` (created 0600, so the bits
// are narrow before the first byte), flushes it to disk and renames it over
// `path`: readers, and a later run after an interruption, see the old file
// or the new one, never a partial one. On failure the temporary file is
// removed and `path` is untouched. Errors read "<op> <path>: <reason>".
Status ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace dovrel
