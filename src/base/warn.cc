#include "base/warn.h"

#include <cstdio>
#include <string>

namespace dovrel {

void Warn(std::string_view line) {
  std::string text = "[kestrin] ";
  text.append(line);
  text.push_back('\n');
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

}  // namespace dovrel
