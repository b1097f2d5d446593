#include "store/home.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "store/worktree.h"

namespace dovrel {
namespace {

std::optional<std::string> HomeIn(const std::string& dir) {
  const std::string home = JoinPath(dir, kHomeName);
  if (HoldsStore(home)) return home;
  return std::nullopt;
}

// The search of step 3 of FindHome: `start` lies in a linked worktree whose
// own files hold no kestrin (a kestrin.json kept out of git stays in the
// main worktree only).
std::optional<std::string> HomeThroughMainWorktree(const std::string& start) {
  Result<std::optional<LinkedWorktree>> found = FindLinkedWorktree(start);
  if (!found || !*found) return std::nullopt;
  const LinkedWorktree& tree = **found;
  std::optional<std::string> main_home = FindHomeUpward(tree.InMain(start), tree.main_root);
  if (!main_home) return std::nullopt;
  return tree.FromMain(*main_home);
}

// The nearest folder at or above `start` that holds a `.git` entry (a
// repository or a worktree's link file): the top of the project a person
// means, "" when there is none.
std::string ProjectTop(const std::string& start) {
  for (std::string dir = start; !dir.empty();) {
    if (PathExists(JoinPath(dir, ".git"))) return dir;
    const std::string up = DirName(dir);
    if (up == dir) break;
    dir = up;
  }
  return "";
}

// `path` as one word of a shell command line.
std::string ShellWord(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._-+:@%,") == std::string::npos;
  if (plain) return path;
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The init line of the refusal, runnable as printed from where the search
// began: it names the project's top when that is above.
std::string InitHint(const HomeLookup& home) {
  const std::string top = ProjectTop(home.start);
  if (top.empty() || top == home.start) {
    return "  dovrel init            create one here, then run this again here or below";
  }
  return fmt::format(
      "  dovrel init {}\n                         create one at the top of this project, then run "
      "this again there or below",
      ShellWord(top));
}

}  // namespace

bool HoldsStore(const std::string& dir) {
  return PathExists(JoinPath(dir, "kestrin.json")) || PathExists(JoinPath(dir, "kestrin.db"));
}

std::optional<std::string> FindHomeUpward(std::string_view start, std::string_view stop) {
  std::string dir = CleanPath(start);
  const std::string last = stop.empty() ? "/" : CleanPath(stop);
  for (;;) {
    if (std::optional<std::string> home = HomeIn(dir)) return home;
    if (dir == last || dir == "/" || dir == ".") return std::nullopt;
    dir = DirName(dir);
  }
}

bool IsInstalledBin(std::string_view exe_dir) { return BaseName(exe_dir) == "bin"; }

HomeLookup FindHome(std::string_view start, std::string_view exe_dir) {
  HomeLookup lookup{std::string(exe_dir), HomeOrigin::kExecutableDir, CleanPath(start),
                    std::string(exe_dir)};
  if (HoldsStore(lookup.exe_dir)) {
    lookup.origin = HomeOrigin::kBesideExecutable;
  } else if (std::optional<std::string> home = FindHomeUpward(lookup.start)) {
    lookup.dir = *home;
    lookup.origin = HomeOrigin::kFoundUpward;
  } else if (std::optional<std::string> linked = HomeThroughMainWorktree(lookup.start)) {
    lookup.dir = *linked;
    lookup.origin = HomeOrigin::kMainWorktree;
  } else if (IsInstalledBin(lookup.exe_dir)) {
    lookup.origin = HomeOrigin::kNotFound;
  }
  return lookup;
}

std::string HowFound(const HomeLookup& home) {
  switch (home.origin) {
    case HomeOrigin::kGiven:
      return "set by KESTRIN_HOME";
    case HomeOrigin::kBesideExecutable:
      return "beside the executable";
    case HomeOrigin::kFoundUpward:
      return "found upward from " + home.start;
    case HomeOrigin::kMainWorktree:
      return "found upward from " + home.start + " in the main worktree";
    case HomeOrigin::kExecutableDir:
      return fmt::format("the executable's folder: no {}/ found upward from {}", kHomeName,
                         home.start);
    case HomeOrigin::kNotFound:
      return fmt::format("none: no {}/ found upward from {}", kHomeName, home.start);
  }
  return "";
}

Error NoStoreHere(const HomeLookup& home) {
  return Error(fmt::format(
      "no kestrin here: looked for {}/kestrin.json or {}/kestrin.db in {} and every folder above "
      "it, and {} is where the program is installed, not a store.\n"
      "{}\n"
      "  KESTRIN_HOME=<folder>  or name the kestrin to use",
      kHomeName, kHomeName, home.start, home.exe_dir, InitHint(home)));
}

}  // namespace dovrel
