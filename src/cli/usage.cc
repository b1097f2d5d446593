/*
 * Builds the help and version texts as strings and prints nothing itself. The command list follows
 * the table it is given, and the type lists follow the tier tables, while the prose around them is
 * fixed text.
 */
#include "cli/usage.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "memory/types.h"
#include "store/schema.h"

namespace dovrel {
namespace {

// Sorts a copy, since the span's elements are const; the order in the tier tables therefore does
// not affect the help text.
std::string SortedTypeNames(std::span<const std::string_view> types) {
  std::vector<std::string> names(types.begin(), types.end());
  std::sort(names.begin(), names.end());
  return Join(names, ", ");
}

}  // namespace

std::string UsageText(CommandTable table) {
  std::string text = "dovrel <command> [options]\n\n";
  for (const CommandRow& row : table) {
    // Pads the word to nine characters: "recall" gets three, plus the two fixed spaces. A longer
    // word is not cut but pushes its summary to the right.
    text += fmt::format("  {:<9}  {}\n", row.word, row.summary);
  }
  text +=
      "\nGlobal: --json on any command. KESTRIN_DB, KESTRIN_PROJECT, KESTRIN_GLOBAL_DB and\n"
      "CLAUDE_CONFIG_DIR override paths and identity.";
  return text;
}

std::string helpTail() {
  std::string text =
      "\n"
      "Scopes nest on ':' and only flow inward: a recall in channel:deploy:prod\n"
      "also sees channel:deploy, channel and global, never the reverse. Declared\n"
      "scopes and event kinds live in kestrin.json; `kestrin map` reconciles them\n"
      "against what is actually stored, `kestrin review` reports hygiene.\n"
      "\n"
      "Memory types by decay tier:\n";
  // Just the type names come from the tables. The decay periods, like the confidence factors
  // below, are literal text and must be edited by hand when the real values change.
  text += "  A (never decays): " + SortedTypeNames(kTierATypes) + "\n";
  text += "  B (never decays): " + SortedTypeNames(kTierBTypes) + "\n";
  text += "  C (~60d):         " + SortedTypeNames(kTierCTypes) + "\n";
  text += "  D (~4d):          " + SortedTypeNames(kTierDTypes) + "\n";
  text += "  docs (no decay):  " + SortedTypeNames(kDocumentTypes) + "\n";
  text +=
      "\n"
      "Every memory carries a confidence: confirmed (x1.15), reported (x1.0),\n"
      "assumed (x0.8). Verify load-bearing facts periodically (kestrin verify <id>);\n"
      "`kestrin review` lists the ones nobody has re-checked.\n";
  return text;
}

std::string VersionLine() {
  return fmt::format("dovrel {} (schema v{})\n", kBuildVersion, kSchemaVersion);
}

}  // namespace dovrel
