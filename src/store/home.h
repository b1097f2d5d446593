// Finding a kestrin's home when nobody names it: the way git finds its
// repository, from the current directory upward. Pure lookups on the file
// system; the caller supplies the starting directory and the executable's
// directory, so nothing here reads the process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dovrel {

// How the home of an invocation was found.
enum class HomeOrigin {
  kGiven,             // named by the caller: KESTRIN_HOME, init, a test
  kBesideExecutable,  // a store beside the executable: a per-project copy
  kFoundUpward,       // <dir>/kestrin found from the current directory upward
  kMainWorktree,      // found upward in the main worktree of a linked one
  kExecutableDir,     // nothing found: a copy that keeps its store beside itself
  kNotFound,          // nothing found, and the program is installed: no store
};

struct HomeLookup {
  std::string dir;  // the home, absolute; for kNotFound the executable's directory
  HomeOrigin origin = HomeOrigin::kGiven;
  std::string start;    // where the upward search began (empty for kGiven)
  std::string exe_dir;  // the executable's directory (empty for kGiven)
};

// The name of a home that init creates by default, and that the upward
// search looks for.
inline constexpr std::string_view kHomeName = "kestrin";

// Whether `dir` holds a store: a kestrin.json or a kestrin.db.
bool HoldsStore(const std::string& dir);

// The nearest <d>/kestrin holding a store, for d = `start` and each of its
// parents, up to and including `stop` when it is given (an ancestor of
// `start`), else up to "/". Both paths absolute. nullopt when none.
std::optional<std::string> FindHomeUpward(std::string_view start, std::string_view stop = "");

// Whether the executable in `exe_dir` is an installed program: it sits in
// the bin directory of an installation prefix (~/.local/bin, /usr/local/bin),
// where a store beside it would be shared by every project of the machine.
bool IsInstalledBin(std::string_view exe_dir);

// The home for an invocation that names none, from the current directory
// `start` and the executable's directory `exe_dir` (both absolute):
//  1. `exe_dir` when it holds a store (a per-project copy of the program);
//  2. the nearest kestrin/ found upward from `start`;
//  3. in a linked git worktree, the same search at the same place in the
//     main worktree, answered with the linked worktree's counterpart of
//     the home found there (the store is then shared as NewEnvFor does);
//  4. `exe_dir`, unless the program is installed (IsInstalledBin): then
//     kNotFound, and opening a store must be refused (NoStoreHere).
HomeLookup FindHome(std::string_view start, std::string_view exe_dir);

// How the home was found, for `env`: "KESTRIN_HOME", "found upward from
// /x/y", ...
std::string HowFound(const HomeLookup& home);

// The refusal for a command that needs a store when none was found: where
// it looked and the next step.
Error NoStoreHere(const HomeLookup& home);

}  // namespace dovrel
