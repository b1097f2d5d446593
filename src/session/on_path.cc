/*
 * Finds out which programs the shell would run for `dovrel` and `kestrin`, and turns any mismatch
 * into lines of advice. PathNotice compares the dovrel it finds first by file and then by version
 * output, and goes on to KestrinNotice only when that matches. Otherwise it states the problem and
 * appends the steps from InstallLines. Nothing on disk is changed, and an empty list means there
 * is nothing to say.
 */
#include "session/on_path.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"

namespace dovrel {
namespace {

// A program found by name could be anything, even one that never exits, so asking its version must
// not hold up init for long.
constexpr std::chrono::milliseconds kVersionTimeLimit{2000};

// The position of `dir` among the entries of `path_var`, or -1.
int PathIndex(std::string_view path_var, std::string_view dir) {
  // The first match counts, because position decides which program the shell runs: in "/a:/b:/a",
  // "/a" is at 0. Empty entries are skipped.
  std::vector<std::string> entries = Split(path_var, ":");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].empty() && CleanPath(entries[i]) == CleanPath(dir)) return static_cast<int>(i);
  }
  return -1;
}

// Resolves symbolic links on both sides, so a link equals its target. A path that doesn't exist
// gives false rather than an exception. Copies and hard links count as different files, which is
// why callers go on to compare versions.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec_a, ec_b;
  std::filesystem::path real_a = std::filesystem::canonical(a, ec_a);
  std::filesystem::path real_b = std::filesystem::canonical(b, ec_b);
  return !ec_a && !ec_b && real_a == real_b;
}

// What `program version` prints, trimmed; "" when it fails or says nothing.
std::string VersionOf(const CallContext& ctx, const std::string& program) {
  ProcessResult run = RunProcess(ctx, {program, "version"}, kVersionTimeLimit);
  if (!run.ok()) return "";
  return std::string(TrimSpace(run.out));
}

// How to put this build where the hooks find it. `found` is the other
// dovrel on the path, or "".
std::vector<std::string> InstallLines(std::string_view path_var, std::string_view home,
                                      const RunningProgram& self, const std::string& found) {
  const std::string dir = DirName(self.path);
  // The cache file marks the top of a CMake build tree, the only place `cmake --install` can work
  // from.
  if (!PathExists(JoinPath(dir, "CMakeCache.txt"))) {
    return {fmt::format("put {} on the PATH{}.", dir,
                        found.empty() ? "" : ", ahead of " + DirName(found))};
  }
  std::vector<std::string> lines = {"install this build with:",
                                    fmt::format("  cmake --install {} --prefix ~/.local", dir)};
  const std::string local_bin = JoinPath(home, ".local/bin");
  const int local_index = PathIndex(path_var, local_bin);
  if (home.empty() || local_index < 0) {
    lines.push_back("and make sure ~/.local/bin is on the PATH.");
  } else if (!found.empty() && PathIndex(path_var, DirName(found)) < local_index) {
    // With the other dovrel at position 0 and ~/.local/bin at 1, the shell would still pick the
    // old one after the install. If the old one sits in ~/.local/bin itself, the positions are
    // equal and the install replaces it, so no line is needed.
    lines.push_back(
        fmt::format("and make sure ~/.local/bin comes before {} on the PATH.", DirName(found)));
  }
  return lines;
}

// The notice for `kestrin`, the name every hint of the program's messages
// runs, once `dovrel` itself is found: none when it is this program too.
std::vector<std::string> KestrinNotice(const CallContext& ctx, std::string_view path_var,
                                       const RunningProgram& self, const std::string& dovrel) {
  const std::string found = FindOnPath("kestrin", path_var);
  // The directory where dovrel was found is on the path already, so a link made there will be
  // found too.
  const std::string link = JoinPath(DirName(dovrel), "kestrin");
  if (found.empty()) {
    return {
        "the hints in this program's messages run `kestrin ...`, and no kestrin is on the "
        "PATH: an agent that follows one gets \"command not found\". Link it beside dovrel:",
        fmt::format("  ln -s dovrel {}", link)};
  }
  // Both comparisons are needed: when dovrel is an installed copy, a kestrin linked to it is not
  // the same file as the running program.
  if (SameFile(found, self.path) || SameFile(found, dovrel)) return {};
  const std::string theirs = VersionOf(ctx, found);
  if (theirs == TrimSpace(self.version_line)) return {};
  return {fmt::format("the hints in this program's messages run `kestrin ...`, and the kestrin "
                      "on the PATH is another program: {} {}. Put a link to dovrel ahead of it:",
                      found, theirs.empty() ? "gives no version" : "is " + Quote(theirs)),
          fmt::format("  ln -s dovrel {}", link)};
}

}  // namespace

std::vector<std::string> PathNotice(const CallContext& ctx, std::string_view path_var,
                                    std::string_view home, const RunningProgram& self) {
  const std::string found = FindOnPath("dovrel", path_var);
  std::string problem;
  if (found.empty()) {
    problem =
        "the hooks run `dovrel` by name, and no dovrel is on the PATH: every session and prompt "
        "of this project would fail with \"command not found\".";
  } else if (!SameFile(found, self.path)) {
    const std::string theirs = VersionOf(ctx, found);
    const std::string ours(TrimSpace(self.version_line));
    // An installed copy is a different file from the build it came from, so an equal version line
    // is enough to accept it.
    if (theirs == ours) return KestrinNotice(ctx, path_var, self, found);
    problem = fmt::format(
        "the hooks run `dovrel` by name, and the one on the PATH is another build: {} {}, this "
        "one is {}.",
        found, theirs.empty() ? "gives no version" : "is " + Quote(theirs), Quote(ours));
  } else {
    return KestrinNotice(ctx, path_var, self, found);
  }
  std::vector<std::string> lines = {problem};
  for (std::string& line : InstallLines(path_var, home, self, found)) {
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace dovrel
