#include "mcp/token_table.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "store/env.h"
#include "store/label.h"

namespace dovrel {
namespace {

constexpr std::string_view kEveryProject = "*";
constexpr std::string_view kReadOnly = "read-only";

// Blanks and tabs separate the fields of a line. Any other white space is
// part of a field, so a token holding one is refused rather than cut.
std::vector<std::string_view> LineFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t start = line.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    pos = end;
  }
  return fields;
}

// An HTTP client sends a token in a header, where only visible ASCII
// survives intact.
bool SendableToken(std::string_view token) {
  return std::ranges::all_of(token, [](char c) { return c > 0x20 && c < 0x7F; });
}

bool HasWhiteSpace(std::string_view token) {
  return std::ranges::any_of(
      token, [](char c) { return c == '\v' || c == '\f' || c == '\r' || c == '\n'; });
}

Status CheckTokenText(std::string_view token) {
  if (HasWhiteSpace(token)) return Fail("the token holds white space");
  if (!SendableToken(token)) {
    return Fail("the token holds a character other than visible ASCII, which a client cannot send");
  }
  if (token.size() < kMinTokenChars) {
    return Fail("the token is {} characters long; a token needs at least {}", token.size(),
                kMinTokenChars);
  }
  return Ok();
}

Status ParseProjects(std::string_view field, TokenGrant& grant) {
  if (field == kEveryProject) {
    grant.every_project = true;
    return Ok();
  }
  std::set<std::string> projects;
  for (const std::string& label : Split(field, ",")) {
    if (label.empty()) {
      return Fail("an empty project name between commas (list them as alpha,beta)");
    }
    if (label == kEveryProject) {
      return Fail("* stands for every project and cannot be listed with others");
    }
    TRY(CheckLabelText(label, "the project label"));
    projects.insert(label);
  }
  grant.projects.assign(projects.begin(), projects.end());
  return Ok();
}

// One line that is neither blank nor a comment.
Result<TokenGrant> ParseGrant(std::string_view line, int number) {
  const std::vector<std::string_view> fields = LineFields(line);
  TokenGrant grant;
  grant.line = number;
  grant.token = std::string(fields[0]);
  TRY(CheckTokenText(grant.token));
  // "<token> read-only" has left the projects out; it does not name a
  // project called read-only.
  if (fields.size() < 2 || fields[1] == kReadOnly) {
    return Fail("the token names no projects: add them comma-separated, or * for every project");
  }
  // The shape of the line first: "alpha, beta" is a blank too many, not an
  // empty project. No field is quoted: a line written wrongly may hold a
  // token anywhere.
  if (fields.size() >= 3 && fields[2] != kReadOnly) {
    return Fail(
        "the field after the projects can only be read-only (projects are listed with commas "
        "and no blanks: alpha,beta)");
  }
  if (fields.size() > 3) {
    return Fail("{} fields; a line holds the token, its projects and optionally read-only",
                fields.size());
  }
  grant.read_only = fields.size() == 3;
  TRY(ParseProjects(fields[1], grant));
  return grant;
}

std::string Count(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

bool TokenGrant::Reaches(std::string_view project) const {
  return every_project || std::ranges::binary_search(projects, project);
}

Result<TokenTable> TokenTable::Parse(std::string_view text) {
  TokenTable table;
  int number = 0;
  for (std::string_view line : Split(text, "\n")) {
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);  // a file saved with CRLF
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    Result<TokenGrant> grant = ParseGrant(line, number);
    if (!grant) return Fail("line {}: {}", number, grant.error().message());
    if (const TokenGrant* twin = table.Find(grant->token)) {
      return Fail("line {}: the same token as line {}", number, twin->line);
    }
    table.grants_.push_back(std::move(*grant));
  }
  return table;
}

const TokenGrant* TokenTable::Find(std::string_view presented) const {
  const TokenGrant* found = nullptr;
  for (const TokenGrant& grant : grants_) {
    const std::string& token = grant.token;
    const bool equal = token.size() == presented.size() &&
                       CRYPTO_memcmp(token.data(), presented.data(), token.size()) == 0;
    if (equal) found = &grant;
  }
  return found;
}

std::string TokenTable::Describe() const {
  std::set<std::string_view> projects;
  size_t read_only = 0;
  size_t everywhere = 0;
  for (const TokenGrant& grant : grants_) {
    projects.insert(grant.projects.begin(), grant.projects.end());
    if (grant.read_only) ++read_only;
    if (grant.every_project) ++everywhere;
  }
  std::string text = Count(grants_.size(), "token", "tokens");
  if (read_only > 0) text += fmt::format(" ({} read-only)", read_only);
  text += " for " + Count(projects.size(), "project", "projects");
  if (everywhere > 0) text += ", " + Count(everywhere, "token", "tokens") + " for every project";
  return text;
}

}  // namespace dovrel
