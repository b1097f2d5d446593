// The help page of one command, `dovrel help <command>`: what it does, the
// forms it takes with their positional words, every flag described, and
// examples. Built from the command's row (summary and page) and the flags
// the command really registers, so that it cannot drift from either.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace dovrel {

// One flag as the page shows it.
struct PageFlag {
  std::string name;          // without dashes
  std::string value;         // "<text>", "<int>", "<number>", "<text>..." or "" for a switch
  std::string text;          // the page note, else the registered help text
  std::string default_text;  // "" when the default is the kind's zero value
};

// The flags of `word` as its page describes them, in byte order of their
// names (the common --json among them). Returns the unknown-command error
// for a word without a row, and nothing for the words answered before any
// flag set exists (help, version).
Result<std::vector<PageFlag>> PageFlags(CommandTable table, std::string_view word);

// The whole page, ending in a line feed. Returns the unknown-command error
// ("unknown command \"x\"" and the usage text) for a word without a row.
Result<std::string> CommandHelpPage(CommandTable table, std::string_view word);

}  // namespace dovrel
