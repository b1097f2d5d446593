// Turning a command's positional words into operation arguments.
#pragma once

#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace dovrel {

struct SubWords {
  std::string sub;    // the sub-command
  std::string first;  // the first word after it, or ""
  std::string rest;   // the words after that, joined by blanks, or ""
};

// The sub-command is `words[0]` when it is one of `allowed` (exactly),
// otherwise `fallback`; only the first word is ever considered.
// "add infra:db the database hosts" -> {"add", "infra:db", "the database hosts"}.
SubWords sub(std::span<const std::string> words, std::string_view fallback,
             std::span<const std::string_view> allowed);

// The memory id in the first word ("42" or "#42"; later words ignored).
// Errors: "an id is required"; "<word> is not a memory id" (Go-quoted).
Result<int64_t> argID(std::span<const std::string> words);

// The history id in the first word, in the form `history` prints it ("h12")
// or as a number ("12", "#12"); later words are ignored. Errors: "an id is
// required"; "<word> is not a history id" (Go-quoted).
Result<int64_t> argHistoryID(std::span<const std::string> words);

// The most a body read from a file or standard input may hold: as much as
// one MCP request may carry, and far more than any note a person writes.
inline constexpr int64_t kMaxBodyReadBytes = int64_t{16} << 20;

// The body of a memory: the whole of `body_file` when given (trailing line
// feeds removed; "--body-file <path>: <reason>" when unreadable, not a
// regular file, or over kMaxBodyReadBytes), else all of `in` when `body` is "-"
// (trailing line feeds removed; refused over kMaxBodyReadBytes), else `body`.
// `in` is nullptr when the caller has no standard input of its own to give
// (a tool call), and "-" is then refused.
Result<std::string> readBody(std::string_view body, std::string_view body_file, std::istream* in);

// `words` joined by single blanks.
std::string JoinWords(std::span<const std::string> words);

}  // namespace dovrel
