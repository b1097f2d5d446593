#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"

namespace dovrel {

std::string Clip(std::string_view text, size_t limit) {
  // Characters are code points; an invalid byte counts as one character and
  // is kept as U+FFFD, so a cut never leaves half a character behind.
  std::string kept;
  size_t pos = 0;
  size_t count = 0;
  while (pos < text.size() && count < limit) {
    AppendRune(kept, NextRune(text, pos));
    ++count;
  }
  if (pos == text.size()) return std::string(text);
  size_t cut = 0;
  while (pos < text.size()) {
    NextRune(text, pos);
    ++cut;
  }
  kept.erase(kept.find_last_not_of(" \n\t") + 1);
  return fmt::format("{} … (+{} chars, kestrin get <id>)", kept, cut);
}

}  // namespace dovrel
