// The tokens a shared HTTP server accepts, each bound to the projects it may
// reach and, optionally, to reading only. Parsed from the text of a token
// file: one token per line, then its projects (comma-separated, or * for
// every one), then an optional "read-only"; blank lines and lines starting
// with "#" are skipped.
//
// A token is a secret: nothing here ever puts one into an error or a
// description. A token is named by the line it came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace dovrel {

// The shortest token accepted, in characters.
inline constexpr size_t kMinTokenChars = 32;

// What one token may do.
struct TokenGrant {
  std::string token;
  int line = 0;                       // its line in the file, 1 for the first
  bool every_project = false;         // the line said *
  std::vector<std::string> projects;  // sorted, without repeats; empty for *
  bool read_only = false;             // only tools that do not write

  // Whether a call for `project` is within this token's reach.
  bool Reaches(std::string_view project) const;
};

class TokenTable {
 public:
  TokenTable() = default;

  // Parses the text of a token file. Refuses, naming the line ("line 3:
  // ..."): a token shorter than kMinTokenChars, or holding white space or
  // anything but visible ASCII; a line without projects, with an empty
  // project between commas, or with * among other projects; a project label
  // that CheckLabelText refuses; a third field other than "read-only", or
  // more fields; the same token on two lines. No message quotes a token.
  static Result<TokenTable> Parse(std::string_view text);

  // The grant whose token equals `presented`, or nullptr. Every token of
  // the table is compared, each in constant time over its whole length (a
  // token of another length fails at once), so timing tells neither which
  // line matched nor how much of a token was right.
  const TokenGrant* Find(std::string_view presented) const;

  const std::vector<TokenGrant>& grants() const { return grants_; }

  // Counts for the start line and the log, never the tokens: "3 tokens (1
  // read-only) for 2 projects, 1 token for every project".
  std::string Describe() const;

 private:
  std::vector<TokenGrant> grants_;  // in file order
};

}  // namespace dovrel
