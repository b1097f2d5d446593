/*
 * Collects what is known about the project, clock, machine and git tree into one flat JSON object,
 * and turns such an object into the lines people read. contextFactsAt does the gathering, adding
 * gitFacts under "git_" and the configured context under "project_". contextLines sees nothing but
 * the JSON, so the two halves meet only in the key names, and a key renamed on one side must be
 * renamed on the other. A fact that is missing or of another type reads as "" or 0 instead of
 * failing.
 */
#include "session/facts.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "base/process.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/secrets.h"
#include "store/git_tree.h"
#include "store/meta.h"

namespace dovrel {
namespace {

using std::chrono::milliseconds;


// The trimmed standard output of `git -C root args...`, or "" on any failure.
std::string Git(const CallContext& ctx, const std::string& root, std::vector<std::string> args) {
  // The caller cannot tell a failed run from one that printed nothing.
  std::vector<std::string> argv = {"git", "-C", root};
  for (std::string& arg : args) argv.push_back(std::move(arg));
  ProcessResult run = RunProcess(ctx, argv, kGitLimit);
  if (!run.ok()) return "";
  return std::string(TrimSpace(run.out));
}

int64_t NonBlankLines(std::string_view text) {
  int64_t lines = 0;
  for (const std::string& line : Split(text, "\n")) {
    if (!TrimSpace(line).empty()) ++lines;
  }
  return lines;
}

std::string HostName() {
  char name[256] = {};
  // The array starts zeroed and its last byte is never offered, so even a name cut short ends in a
  // null.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string UserName(const CallContext& ctx) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
  // tested. USER is only the fallback, since the environment can say anything.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    // pw_name points into `buffer`; the returned string is a copy and outlives it.
    return found->pw_name;
  }
  if (auto user = ctx.Var("USER")) return *user;
  return "";
}

// Fixed when the program is built. platformName uses it, with BuildArch, only when uname gives
// nothing.
std::string_view BuildOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

std::string_view BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

// Clang defines __GNUC__ too, so it has to be tested first or it would be reported as gcc.
std::string Toolchain() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("gcc {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "c++";
#endif
}

// An integer fact gives "" here, not its digits; use FactInt for those.
std::string FactText(const Json& facts, std::string_view key) {
  const Json* value = facts.Find(key);
  if (value == nullptr || value->type() != Json::Type::kString) return "";
  return value->as_string();
}

int64_t FactInt(const Json& facts, std::string_view key) {
  const Json* value = facts.Find(key);
  if (value == nullptr || value->type() != Json::Type::kInt) return 0;
  return value->as_int();
}

// A fact's value as the listing prints it.
std::string FactValueText(const Json& value) {
  switch (value.type()) {
    case Json::Type::kString:
      return value.as_string();
    case Json::Type::kInt:
      return std::to_string(value.as_int());
    case Json::Type::kBool:
      return value.as_bool() ? "true" : "false";
    default:
      return "";
  }
}

// A full line reads "main · 1a2b3c4 Add parser (2 hours ago) · 3 uncommitted · 1 unpushed".
// Without an upstream git_ahead is missing, reads as 0, and the last part is left out. "clean"
// speaks only of uncommitted files, so "clean · 1 unpushed" can occur.
std::string GitLine(const Json& facts) {
  std::string status = FactInt(facts, "git_dirty_files") > 0
                           ? fmt::format(" · {} uncommitted", FactInt(facts, "git_dirty_files"))
                           : std::string(" · clean");
  if (int64_t ahead = FactInt(facts, "git_ahead"); ahead > 0) {
    status += fmt::format(" · {} unpushed", ahead);
  }
  return fmt::format("  git       {} · {} ({}){}", FactText(facts, "git_branch"),
                     FactText(facts, "git_commit"), FactText(facts, "git_committed"), status);
}

}  // namespace

// Keys come without the "git_" prefix, which contextFactsAt adds. The result is nullopt when the
// project root is not inside a work tree.
std::optional<Json> gitFacts(const Store& store) {
  const CallContext& ctx = store.env.Ctx();
  const std::string root = store.env.ProjectRoot();
  if (!ProbeGitTree(ctx, root).inside_work_tree) return std::nullopt;
  Json facts = Json::Object();
  facts.Set("dirty_files", NonBlankLines(Git(ctx, root, {"status", "--porcelain"})));
  // On a detached HEAD git answers with the word "HEAD" instead of a branch name.
  facts.Set("branch", Git(ctx, root, {"rev-parse", "--abbrev-ref", "HEAD"}));
  facts.Set("commit", Git(ctx, root, {"log", "-1", "--format=%h %s"}));
  facts.Set("committed", Git(ctx, root, {"log", "-1", "--format=%cr"}));
  // Git prints two numbers, commits only in HEAD and then commits only in the upstream: "2 5"
  // means 2 ahead and 5 behind. With no upstream the command fails, the list is empty and both
  // keys stay unset. Nothing is fetched, so the numbers are as of the last fetch.
  std::vector<std::string> counts =
      Fields(Git(ctx, root, {"rev-list", "--left-right", "--count", "HEAD...@{u}"}));
  if (counts.size() == 2) {
    facts.Set("ahead", ParseDecimal(counts[0]).value_or(0));
    facts.Set("behind", ParseDecimal(counts[1]).value_or(0));
  }
  return facts;
}

std::string platformName() {
  // What `uname -sr` prints, asked of the kernel directly: starting the
  // program would cost more than the rest of the context facts.
  struct utsname names {};
  if (uname(&names) == 0) {
    std::string text(TrimSpace(fmt::format("{} {}", names.sysname, names.release)));
    if (!text.empty()) return text;
  }
  return fmt::format("{} {}", BuildOS(), BuildArch());
}

Json contextFacts(Store& store) { return contextFactsAt(store, store.env.Now()); }

// Takes the time from the caller so that ReadBrief can show the same moment it uses in its
// queries.
Json contextFactsAt(Store& store, int64_t now) {
  const Env& env = store.env;
  const ClockFace clock = LocalClock(now);
  Json facts = Json::Object();
  facts.Set("project", env.project);
  facts.Set("now", fmt::format("{} {} {}", clock.day, clock.time, clock.zone));
  facts.Set("weekday", clock.weekday);
  facts.Set("day_part", DayPart(clock.hour));
  facts.Set("timezone", clock.zone);
  facts.Set("epoch", now);
  facts.Set("kestrin_dir", env.here);
  facts.Set("db", env.db_path);
  if (env.worktree) facts.Set("main_worktree", env.worktree->main_root);
  facts.Set("platform", platformName());
  facts.Set(std::string(kToolchainKey), Toolchain());
  if (env.remote) {
    // The machine and tree are the server's, not the caller's: leave them out.
    facts.Set("remote", true);
  } else {
    facts.Set("project_root", env.ProjectRoot());
    facts.Set("host", HostName());
    facts.Set("user", UserName(store.env.Ctx()));
    if (std::optional<Json> git = gitFacts(store)) {
      for (size_t i = 0; i < git->size(); ++i) {
        // Keys and items run in parallel, so "dirty_files" becomes "git_dirty_files" with its own
        // value.
        facts.Set("git_" + git->keys()[i], git->items()[i]);
      }
    }
  }
  // Shown to every session: a secret typed into kestrin.json by hand stays
  // hidden.
  for (const auto& [key, value] : env.config.context) {
    facts.Set("project_" + key, RedactSecrets(value));
  }
  // Brief moves this marker only after printing, so within a brief it still holds the previous
  // one. Without a marker the key is left out, and contextLines drops the "last session" part.
  if (int64_t last = metaInt(store, "last_brief_at"); last > 0) {
    facts.Set("last_session", HumanGap(now - last));
  }
  return facts;
}

std::vector<std::string> contextLines(const Json& facts) {
  std::vector<std::string> lines;
  std::string last;
  if (facts.Find("last_session") != nullptr) {
    last = " · last session " + FactText(facts, "last_session");
  }
  lines.push_back(fmt::format("  now       {} ({} {}){}", FactText(facts, "now"),
                              FactText(facts, "weekday"), FactText(facts, "day_part"), last));

  const Json* remote = facts.Find("remote");
  // The key is set only on a remote server; its absence means local.
  const bool is_remote = remote != nullptr && remote->as_bool();
  if (is_remote) {
    lines.push_back(
        fmt::format("  project   {} (served remotely; this kestrin is not on your machine)",
                    FactText(facts, "project")));
    lines.push_back(
        "  note      the clock above is the SERVER's, and the git state of your working tree is "
        "yours to read, not the kestrin's");
  } else {
    lines.push_back(fmt::format("  project   {} at {}", FactText(facts, "project"),
                                FactText(facts, "project_root")));
  }

  // One test covers several cases: the branch is unset for a remote server or outside a work tree,
  // and empty when git failed.
  if (!FactText(facts, "git_branch").empty()) {
    lines.push_back(GitLine(facts));
    if (int64_t behind = FactInt(facts, "git_behind"); behind > 0) {
      lines.push_back(fmt::format(
          "            {} commit{} behind the remote: pull before you work, another session has "
          "been here",
          behind, behind == 1 ? "" : "s"));
    }
  }
  if (!is_remote) {
    lines.push_back(fmt::format("  host      {}@{} · {} · {}", FactText(facts, "user"),
                                FactText(facts, "host"), FactText(facts, "platform"),
                                FactText(facts, kToolchainKey)));
  }
  std::string store = FactText(facts, "db");
  if (facts.Find("main_worktree") != nullptr) {
    store +=
        fmt::format(" (shared with the main worktree at {})", FactText(facts, "main_worktree"));
  }
  lines.push_back("  kestrin   " + store);

  // Object keys are already in byte order.
  for (size_t i = 0; i < facts.size(); ++i) {
    std::string_view key = facts.keys()[i];
    // project_root is already printed on the project line, and plain "project" lacks the
    // underscore, so neither shows up again here.
    if (!key.starts_with("project_") || key == "project_root") continue;
    key.remove_prefix(std::string_view("project_").size());
    // "project_about" is listed as "about", padded to nine columns to line up with the labels
    // above; a longer key pushes its value to the right.
    lines.push_back(fmt::format("  {:<9} {}", key, FactValueText(facts.items()[i])));
  }
  return lines;
}

}  // namespace dovrel
