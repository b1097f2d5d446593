// Project set-up: gives a project directory its kestrin (home directory,
// kestrin.json, database), keeps the database out of git, and wires the
// agent's session hooks into the project's .claude/settings.json. Every step
// is idempotent, so running it again only adds what is missing.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace dovrel {

struct InitArgs {
  std::string dir = "kestrin";  // the home's name, relative to the project
  std::string project;          // the label to call it; empty: the directory's name
  bool no_hook = false;         // leave .claude/settings.json alone
  bool no_recall = false;       // wire the session-start hook only
  bool no_gitignore = false;    // leave .gitignore alone
  bool mcp = false;             // also register the MCP server in .mcp.json
  bool nested = false;          // allow a kestrin below another one of the same repository
  bool json = false;
};

// Sets up the kestrin of the project at `project_dir` (relative to the
// current directory) and prints the report: the ready line and one line per
// thing added, or the nothing-to-do line; under `args.json` the JSON form.
// In a linked git worktree that shares the main worktree's store, no
// database is made here: the report names the main worktree's store (created
// there when missing), the hooks are wired in this worktree, and
// kestrin.json is only written when neither worktree has one (labelled, by
// default, with the main worktree's folder name).
// kestrin.json gets the person's name as `owner` (from `git config
// user.name`) when it has none. With `args.mcp` the MCP server is merged
// into the project's .mcp.json (wireMcp).
// An unsafe home name is refused before anything is written, and so is a
// project directory below one whose kestrin already serves it, up to the
// repository's top (unless `args.nested`). Other errors
// (home, kestrin.json, database, .gitignore, settings) are returned as they
// come; the steps done before them stay done. An agent settings file that is
// not a JSON object is left untouched with a warning, and is no error.
Status Init(const CallContext& ctx, std::ostream& out, std::string_view project_dir,
            const InitArgs& args);

// Refuses a home name that could change what the hook command lines do
// when the agent's shell runs them, or that leaves the project: one holding
// a double quote, "$", a backquote, a backslash, a line feed or a carriage
// return, an absolute path, or a path with a ".." element.
Status checkHomeName(std::string_view home_name);

// Appends the ignore block for <home_name>/kestrin.db (and its -wal/-shm
// companions; "/kestrin.db" for the home name ".") to <root>/.gitignore,
// creating the file (0644) when missing. `home_name` is a clean relative
// path: git matches no entry spelt "./x" or "x//y".
// Returns what was added, or "" when a line already names the entry; or the
// read or write error.
Result<std::string> ensureIgnored(const std::string& root, std::string_view home_name);

// The shell command lines the agent runs for the session brief and for the
// prompt hook of the home <project>/<home_name>.
std::string briefCommand(std::string_view home_name);
std::string hookRecallCommand(std::string_view home_name);

// The kestrin that already serves `root` from above: the nearest
// <d>/kestrin holding a store, for d each parent of `root` up to the top of
// the git repository holding it. nullopt outside a repository, at its top,
// or when none is there.
std::optional<std::string> enclosingKestrin(const std::string& root);

// The name of the server that `init --mcp` registers: its tools read
// mcp__dovrel__kestrin_recall, not mcp__kestrin__kestrin_recall.
inline constexpr std::string_view kMcpServerName = "dovrel";

// Merges the MCP server for the home <root>/<home_name> into
// <root>/.mcp.json under "mcpServers" (kMcpServerName: `dovrel mcp`, which
// finds the store from the project directory it is started in; a home
// other than "kestrin" is named by KESTRIN_HOME relative to it). Servers
// already there are kept. Returns what was added, or "" when an entry
// running the same command is there already. A file that is not a JSON
// object, or cannot be read, and a name taken by another server, are left
// untouched with a warning, and the result is "". Write errors are returned.
Result<std::string> wireMcp(const CallContext& ctx, const std::string& root,
                            std::string_view home_name);

enum class PromptHook { kSkip, kWire };

// Merges the SessionStart hook (and, with PromptHook::kWire, the
// UserPromptSubmit hook) into <root>/.claude/settings.json unless a hook
// with the same command is already there. Everything else in the file is
// kept; the file is rewritten only when something was added, through
// <path>.tmp and a rename. Returns one description per hook added. A file
// that is not a JSON object is left untouched: a warning goes to standard
// error and the result is empty. Read and write errors are returned.
Result<std::vector<std::string>> wireHooks(const CallContext& ctx, const std::string& root,
                                           std::string_view home_name, PromptHook prompt);

}  // namespace dovrel
