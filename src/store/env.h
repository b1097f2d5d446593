// Where this invocation's kestrin lives and whom it serves: the home
// directory, the project and spine database paths, the project label, and
// the project's kestrin.json.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/paths.h"
#include "store/worktree.h"

namespace dovrel {

// The content of kestrin.json.
struct Config {
  std::string project;         // the label this store calls itself
  std::string root;            // the working tree, when not the home's parent; may start with "~"
  bool shared = false;         // keep the project's tables in the spine file
  std::optional<bool> global;  // absent or true: take part in the spine
  std::map<std::string, std::string> scopes;   // declared scopes or patterns
  std::map<std::string, std::string> kinds;    // declared event kinds
  std::map<std::string, std::string> context;  // facts injected into every brief
  std::map<std::string, std::string> spec;     // description for the shared index
  std::vector<std::string> hook_exclude;       // scopes the prompt hook skips

  bool operator==(const Config&) const = default;
};

struct Env {
  std::string here;              // the kestrin home, absolute
  std::string db_path;           // the project database, absolute
  std::string global_db;         // the spine database, absolute
  bool global_from_env = false;  // global_db is KESTRIN_GLOBAL_DB, the user's own choice
  std::string project;           // the label written into and filtered on in every row
  bool db_from_env = false;      // db_path is KESTRIN_DB, the user's own choice
  // Where `project` was given ("KESTRIN_PROJECT", ...); empty when it is the
  // name of the project's directory.
  std::string label_source;
  bool shared = false;  // db_path and global_db are the same file
  Config config;
  bool remote = false;  // acting for a project other than the one kestrin.json names

  // Set when the home lies in a linked git worktree and uses the store of
  // the main worktree (see NewEnvFor).
  std::optional<LinkedWorktree> worktree;
  // `config` is the main worktree's kestrin.json: the store is shared and
  // the linked worktree has none of its own.
  bool main_config = false;

  // The file at db_path as NewEnvFor found it, when it looked there and
  // found a regular file (not a link): a kept connection then knows whether
  // it still serves that file without looking again.
  std::optional<FileId> db_file;

  // The project's working tree, absolute: KESTRIN_PROJECT_ROOT, else the
  // configured root (both through expandHome), else the home's parent. In a
  // linked worktree that shares the main worktree's store, a configured root
  // inside the main worktree names the same place in this one: the tree a
  // session changes is its own.
  std::string ProjectRoot() const;

  // The root by which the spine knows the project. In a linked worktree that
  // shares the main worktree's store it is the main worktree's counterpart
  // of ProjectRoot(): every worktree of a repository is then one project in
  // the index, and a memory published from any of them is one lesson.
  std::string SpineRoot() const;

  // The directory whose kestrin.json `config` was read from, and where it is
  // saved: the home, or the main worktree's home (main_config).
  std::string ConfigHome() const;

  // The invocation this environment was resolved for; nullptr means
  // DefaultContext().
  const CallContext* ctx = nullptr;
  const CallContext& Ctx() const { return ctx != nullptr ? *ctx : DefaultContext(); }
  // The invocation's clock, variables and warnings.
  int64_t Now() const { return Ctx().Now(); }
  std::optional<std::string> Var(std::string_view name) const { return Ctx().Var(name); }
  void Warn(std::string_view line) const { Ctx().Warn(line); }
};

// Whether the warning of a linked worktree that cannot share is written.
enum class WorktreeNotice { kWarn, kQuiet };

// Resolves the environment for the home directory `home` and a label
// override (empty for none). Never fails: a bad kestrin.json counts as empty.
//
// A home in a linked git worktree uses the main worktree's store when
// KESTRIN_DB is unset, the home's kestrin.json is not in shared mode and the
// home has no kestrin.db: the database at the same place relative to the
// main worktree's root, and that home's kestrin.json when the linked
// worktree has none; an unconfigured label is then the name of the main
// home's parent, as it is in the main worktree. With WorktreeNotice::kWarn,
// a linked worktree whose git files are broken is reported in one line on
// standard error and keeps the home's own database.
//
// The variables, the working directory and the warnings are `ctx`'s, which
// must outlive the result (it keeps a pointer to it).
Env NewEnvFor(const CallContext& ctx, std::string_view home, std::string_view project_override,
              WorktreeNotice notice = WorktreeNotice::kWarn);

// The longest project label accepted, in characters.
inline constexpr size_t kMaxLabelChars = 200;

// Refuses a project label given in `env` (by a call, KESTRIN_PROJECT or
// kestrin.json) that is not valid UTF-8, holds a control character or is
// longer than kMaxLabelChars: it is written into every row and printed in
// every heading. A label taken from the directory name is not checked.
Status CheckProjectLabel(const Env& env);

// Reads kestrin.json leniently: a missing, unreadable or malformed file gives
// the empty Config; keys match without regard to case; a value of the wrong
// type is skipped and the rest still applies, with a warning on standard
// error (`ctx`'s warnings) when the key is spelled as the program writes it.
Config LoadConfig(const std::string& path, const CallContext& ctx = DefaultContext());

// Replaces <home>/kestrin.json with `config` (two-blank indent, sorted map
// keys, "<>&" escaped, UTF-8 kept, one final line feed), through a private
// temporary file renamed over the old one. Refuses to replace a kestrin.json
// that exists but is not a JSON object, or in which a known key holds a
// value of the wrong type (the save would lose it), naming the key. On failure the old file is
// intact.
Status SaveConfig(const std::string& home, const Config& config);

// The exact bytes SaveConfig writes for `config`.
Result<std::string> EncodeConfig(const Config& config);

// A leading "~" replaced by the user's home directory ("~/.claude" and
// "~.claude" both name .claude in it); other paths unchanged.
std::string expandHome(const CallContext& ctx, std::string_view path);

// The spine database path before it is made absolute: KESTRIN_GLOBAL_DB, or
// kestrin/kestrin.db under CLAUDE_CONFIG_DIR (default ~/.claude).
std::string sharedDBPath(const CallContext& ctx);

// The agent's configuration directory: CLAUDE_CONFIG_DIR, else ~/.claude.
std::string claudeConfigDir(const CallContext& ctx);

}  // namespace dovrel
