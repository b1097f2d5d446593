// Where and when a session is: the clock, the project, the git tree, the
// machine and the project's own context entries, gathered into one flat
// record and rendered as the block of lines at the top of `env` and of the
// session brief.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/store.h"

namespace dovrel {

// The name of the facts key holding the toolchain the program was built with.
inline constexpr std::string_view kToolchainKey = "toolchain";

// The git facts of the project tree: "branch", "commit", "committed" (texts)
// and "dirty_files", with "ahead" and "behind" when there is an upstream
// (integers). nullopt outside a work tree or when git cannot be run. Each
// git run is bounded by a hard time limit.
std::optional<Json> gitFacts(const Store& store);

// The kernel's name and release as `uname -sr` prints them, or else the
// operating system and processor architecture of this build ("linux amd64").
std::string platformName();

// The context facts as a JSON object (keys sorted): the clock, project,
// paths ("main_worktree" too when a linked worktree shares the main
// worktree's store), host, user, platform, toolchain, git facts under
// "git_", the project's context entries under "project_" (secrets in them
// redacted), and "last_session" when a brief has run before. Reads the meta
// row "last_brief_at". Never fails: a fact that cannot be had is empty or
// absent.
Json contextFacts(Store& store);
// The same with the clock given.
Json contextFactsAt(Store& store, int64_t now);

// The facts as the aligned block of lines the session texts open with.
std::vector<std::string> contextLines(const Json& facts);

// Prints the `env` output: a banner, the context lines and a reminder; the
// JSON form is the facts record itself. `how_found` says how the home was
// found when nothing named it (a "home" line and "kestrin_home_found"); ""
// when KESTRIN_HOME named it, and the block is then as it always was.
Status EnvBlock(Store& store, std::ostream& out, bool json, std::string_view how_found = "");

// `context set <key> <value>`, `context rm <key>`, or the listing (any
// other sub-command). Set and rm save kestrin.json and update the store's
// copy of the configuration; a refused key or value saves nothing.
Status Context(Store& store, std::ostream& out, std::string_view sub, std::string_view key,
               std::string_view value, bool json);

}  // namespace dovrel
