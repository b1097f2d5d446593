/*
 * Builds a command's help text from two sources: the command's table row and the flags it
 * registers when run in probe mode. PageFlags performs the probe and turns each registered flag
 * into strings, preferring the page's note over the registered help. CommandHelpPage calls it
 * first, so an unknown word or a failed probe returns an error before any text is built, then
 * appends heading, usage, options and examples in that order.
 */
#include "cli/help_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "base/text.h"
#include "cli/dispatch.h"
#include "cli/usage.h"

namespace dovrel {
namespace {

// Entries longer than this put their description on the next line.
constexpr size_t kFlagColumn = 24;

Error UnknownCommand(CommandTable table, std::string_view word) {
  return Error(fmt::format("unknown command {}\n\n{}", Quote(word), UsageText(table)));
}

std::string ValueWord(FlagKind kind) {
  switch (kind) {
    case FlagKind::kBool:
      return "";
    case FlagKind::kInt:
      return "<int>";
    case FlagKind::kFloat:
      return "<number>";
    case FlagKind::kString:
      return "<text>";
    case FlagKind::kMulti:
      return "<text>...";
  }
  return "";
}

// The first matching note wins. An empty result means no note, so PageFlags treats a note with
// empty text like a missing one.
std::string_view NoteFor(const CommandPage* page, std::string_view flag) {
  if (page == nullptr) return "";
  for (const FlagNote& note : page->flags) {
    if (note.flag == flag) return note.text;
  }
  return "";
}

// The views point into `text`, which must outlive them. Inner blank lines are kept but a final
// line feed adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string FlagLines(const std::vector<PageFlag>& flags) {
  std::string text;
  for (const PageFlag& flag : flags) {
    std::string entry = "  --" + flag.name;
    if (!flag.value.empty()) entry += " " + flag.value;
    std::string description = flag.text;
    if (!flag.default_text.empty()) description += fmt::format(" (default {})", flag.default_text);
    // An entry of 24 characters still fits, leaving a two-space gap; at 25 the description moves
    // down. Either way it starts after 26 characters: "  --json" is 8 long and gets 18 spaces.
    if (entry.size() + 2 > kFlagColumn + 2) {
      text += entry + "\n" + std::string(kFlagColumn + 2, ' ') + description + "\n";
    } else {
      text += entry + std::string(kFlagColumn + 2 - entry.size(), ' ') + description + "\n";
    }
  }
  return text;
}

}  // namespace

Result<std::vector<PageFlag>> PageFlags(CommandTable table, std::string_view word) {
  const CommandRow* row = FindCommand(table, word);
  if (row == nullptr) return Fail(UnknownCommand(table, word));
  std::vector<PageFlag> flags;
  if (row->store == StoreUse::kFrontEnd || row->bind == nullptr) return flags;
  // The same registration a real run and the MCP catalogue go through.
  FlagSet set{std::string(word), nullptr};
  std::ostream discard(nullptr);  // no buffer: every write is dropped
  // A probe registers flags and stops before it reads anything of its world.
  Invocation probe;
  probe.out = &discard;
  Status probed = runWith(table, word, {}, probe, set, Probe::kOn, false);
  // A kProbe error is the expected way for a probe to stop, so only other errors are passed on.
  if (!probed && !probed.error().Is(ErrorCode::kProbe)) return Fail(std::move(probed).error());
  for (const Flag* flag : set.Flags()) {
    std::string_view note = NoteFor(row->page, flag->name);
    const std::string& def = flag->default_text;
    bool zero = def.empty() || def == "false" || def == "0";
    flags.push_back(PageFlag{std::string(flag->name), ValueWord(flag->kind),
                             std::string(note.empty() ? std::string_view(flag->help) : note),
                             zero ? "" : def});
  }
  return flags;
}

Result<std::string> CommandHelpPage(CommandTable table, std::string_view word) {
  ASSIGN_OR_RETURN(std::vector<PageFlag> flags, PageFlags(table, word));
  // PageFlags has already returned an error for a word without a row, so this lookup finds one.
  const CommandRow& row = *FindCommand(table, word);
  const CommandPage* page = row.page;
  std::string text = fmt::format("dovrel {}: {}\n", row.word, row.summary);
  if (page != nullptr && !page->about.empty()) text += fmt::format("{}\n", page->about);

  text += "\nUsage:\n";
  std::string_view options = flags.empty() ? "" : " [options]";
  std::vector<std::string_view> forms = Lines(page != nullptr ? page->synopsis : "");
  // One empty form still yields a usage line when there is no synopsis.
  if (forms.empty()) forms.push_back("");
  for (std::string_view form : forms) {
    std::string line = fmt::format("  dovrel {}", row.word);
    if (!form.empty()) line += fmt::format(" {}", form);
    text += line + std::string(options) + "\n";
  }

  if (!flags.empty()) text += "\nOptions:\n" + FlagLines(flags);

  if (page != nullptr && !page->examples.empty()) {
    text += "\nExamples:\n";
    for (std::string_view example : Lines(page->examples)) text += fmt::format("  {}\n", example);
  }
  return text;
}

}  // namespace dovrel
