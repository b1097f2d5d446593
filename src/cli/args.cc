/*
 * Reads sub-commands, ids and memory bodies out of positional words. Bad input comes back as a
 * failed Result whose message quotes the word or path at fault, so nothing is printed here. Only
 * readBody does any input of its own, and it tries its sources in a fixed order.
 */
#include "cli/args.h"

#include <algorithm>
#include <iterator>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace dovrel {
namespace {

}  // namespace

std::string JoinWords(std::span<const std::string> words) {
  return Join(std::vector<std::string>(words.begin(), words.end()), " ");
}

SubWords sub(std::span<const std::string> words, std::string_view fallback,
             std::span<const std::string_view> allowed) {
  SubWords out{std::string(fallback), "", ""};
  // A first word that is not allowed stays in `words` and becomes `first`: {"infra"} with fallback
  // "list" gives {"list", "infra", ""}.
  if (!words.empty() && std::find(allowed.begin(), allowed.end(), words.front()) != allowed.end()) {
    out.sub = words.front();
    words = words.subspan(1);
  }
  if (!words.empty()) {
    out.first = words.front();
    out.rest = JoinWords(words.subspan(1));
  }
  return out;
}

Result<int64_t> argID(std::span<const std::string> words) {
  if (words.empty()) return Fail("an id is required");
  std::string_view text = words.front();
  // One '#' is removed at most, so "##1" still holds "#1" and is refused. The message quotes the
  // word as typed.
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::optional<int64_t> id = ParseDecimal(text);
  if (!id) return Fail("{} is not a memory id", Quote(words.front()));
  return *id;
}

Result<int64_t> argHistoryID(std::span<const std::string> words) {
  if (words.empty()) return Fail("an id is required");
  std::string_view text = words.front();
  // Either prefix may go, but not both: "#h12" leaves "h12", which is no number.
  if (!text.empty() && (text.front() == 'h' || text.front() == '#')) text.remove_prefix(1);
  std::optional<int64_t> id = ParseDecimal(text);
  if (!id) return Fail("{} is not a history id", Quote(words.front()));
  return *id;
}

Result<std::string> readBody(std::string_view body, std::string_view body_file, std::istream* in) {
  // An empty path counts as no file given; otherwise the file wins and `body` is not looked at.
  if (!body_file.empty()) {
    Result<std::string> content = ReadCapped(std::string(body_file), kMaxBodyReadBytes);
    if (!content) return Fail("--body-file {}: {}", body_file, content.error().message());
    return DropTrailingLineFeeds(std::move(*content));
  }
  if (body == "-") {
    if (in == nullptr) {
      return Fail(
          "--body - reads standard input, which a tool call does not have: "
          "pass the body itself, or --body-file");
    }
    ASSIGN_OR_RETURN(std::string content, ReadStreamCapped(*in, kMaxBodyReadBytes, "standard input"));
    return DropTrailingLineFeeds(std::move(content));
  }
  // A body given directly keeps its trailing line feeds, unlike the two read above.
  return std::string(body);
}

}  // namespace dovrel
