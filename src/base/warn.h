// Warnings and notices for the person or agent at the terminal.
#pragma once

#include <string>
#include <string_view>

namespace dovrel {

// Writes "[kestrin] " + line + "\n" to standard error in one write, so lines
// from parallel tool calls never interleave; or, while a WarningCapture
// lives on the calling thread, to that capture instead. Never changes an
// exit status.
void Warn(std::string_view line);

// Collects the warnings of the calling thread while it lives, so that a
// caller who never sees standard error (an MCP client) receives them with
// the answer. Captures nest: the innermost one collects. Not movable; it
// must be destroyed on the thread that made it.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // The lines collected so far, each "[kestrin] ..." and ending in a line
  // feed; empty when there were none.
  const std::string& text() const { return text_; }

 private:
  friend void Warn(std::string_view line);
  std::string text_;
  WarningCapture* outer_;
};

}  // namespace dovrel
