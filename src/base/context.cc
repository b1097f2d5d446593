/*
 * Gathers what one command may know of its surroundings into a CallContext and answers questions
 * from it. ProcessContext copies the environment, directory and program path once, and later
 * lookups read that copy. Environ tables are shared between copies, so reads go through map() and
 * changes through Own(), which first makes the table private.
 */
#include "base/context.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/paths.h"

extern char** environ;

namespace dovrel {
namespace {

std::string WorkingDirectory() {
  std::string cwd;
  if (char* dir = getcwd(nullptr, 0)) {
    cwd = dir;
    free(dir);
  }
  return cwd;
}

// The strings of the entry live in `buf`, so the directory is copied into the returned string
// before the buffer goes. A user without an entry gives a zero result with `found` null, hence
// both tests.
std::string PasswordHome() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

}  // namespace

int64_t Clock::Now() const {
  if (fixed_ != 0) return fixed_;
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void WarningSink::Line(std::string_view line) const {
  std::string text = "[kestrin] ";
  text.append(line);
  text.push_back('\n');
  if (buffer_ != nullptr) {
    *buffer_ += text;
    return;
  }
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

std::optional<std::string> CallContext::Var(std::string_view name) const {
  auto it = vars.find(name);
  if (it == vars.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::string CallContext::UserHome() const {
  if (auto home = Var("HOME")) return *home;
  return PasswordHome();
}

const Environ::Map& Environ::map() const {
  static const Map kNone;
  return map_ != nullptr ? *map_ : kNone;
}

Environ::Map& Environ::Own() {
  // Only this copy holds a table it is the sole owner of, so no other copy
  // can start sharing it while it is changed.
  if (map_ == nullptr) {
    map_ = std::make_shared<Map>();
  } else if (map_.use_count() > 1) {
    map_ = std::make_shared<Map>(*map_);
  }
  return *map_;
}

size_t Environ::erase(std::string_view name) {
  // Looking first through the shared table means a missing name costs no copy. The second search
  // is needed because Own() may have made a new table, where the first iterator would not belong.
  if (map().find(name) == map().end()) return 0;
  Map& vars = Own();
  vars.erase(vars.find(name));
  return 1;
}

CallContext ProcessContext() {
  CallContext ctx;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Only the first '=' splits, so "A=b=c" gives A the value "b=c". Of a repeated name the first
    // entry stays.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    ctx.vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  ctx.cwd = WorkingDirectory();
  ctx.program = ExecutablePath().value_or("");
  ctx.out_is_terminal = isatty(STDOUT_FILENO) == 1;
  return ctx;
}

const CallContext& DefaultContext() {
  static const CallContext context = [] {
    CallContext ctx;
    ctx.cwd = WorkingDirectory();
    return ctx;
  }();
  return context;
}

}  // namespace dovrel
