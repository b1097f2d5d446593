#include "base/warn.h"

#include <cstdio>
#include <string>

namespace dovrel {
namespace {

// The capture of the calling thread; each HTTP worker runs its tool call on
// its own thread, so calls never collect one another's warnings.
thread_local WarningCapture* current_capture = nullptr;

}  // namespace

WarningCapture::WarningCapture() : outer_(current_capture) { current_capture = this; }

WarningCapture::~WarningCapture() { current_capture = outer_; }

void Warn(std::string_view line) {
  std::string text = "[kestrin] ";
  text.append(line);
  text.push_back('\n');
  if (current_capture != nullptr) {
    current_capture->text_ += text;
    return;
  }
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

}  // namespace dovrel
