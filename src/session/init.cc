#include "session/init.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "store/env.h"
#include "store/home.h"
#include "store/owner.h"
#include "store/schema.h"
#include "store/store.h"

namespace dovrel {
namespace {

using Settings = nlohmann::json;

constexpr std::string_view kDefaultHome = kHomeName;
constexpr std::string_view kSessionMatcher = "startup|resume|clear|compact";
// The settings file as our JSON value, for MarshalPy. Objects become
// key-sorted objects; integers stay integers and reals stay reals. An
// unsigned beyond the signed range can only be kept approximately.
Json toJson(const Settings& v) {
  switch (v.type()) {
    case Settings::value_t::boolean:
      return Json(v.get<bool>());
    case Settings::value_t::number_integer:
      return Json(static_cast<long long>(v.get<int64_t>()));
    case Settings::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Json(static_cast<long long>(u));
      }
      return Json(static_cast<double>(u));
    }
    case Settings::value_t::number_float:
      return Json(v.get<double>());
    case Settings::value_t::string:
      return Json(v.get<std::string>());
    case Settings::value_t::array: {
      Json list = Json::List();
      for (const Settings& item : v) list.Push(toJson(item));
      return list;
    }
    case Settings::value_t::object: {
      Json object = Json::Object();
      for (const auto& [key, value] : v.items()) object.Set(key, toJson(value));
      return object;
    }
    default:
      return Json();
  }
}

// Whether any hook of any entry under an event runs `command`. Entries and
// hooks of other shapes are someone else's and are simply passed over.
bool hasCommand(const Settings& entries, std::string_view command) {
  if (!entries.is_array()) return false;
  for (const Settings& entry : entries) {
    if (!entry.is_object() || !entry.contains("hooks") || !entry["hooks"].is_array()) continue;
    for (const Settings& hook : entry["hooks"]) {
      if (!hook.is_object() || !hook.contains("command")) continue;
      const Settings& text = hook["command"];
      if (text.is_string() && TrimSpace(text.get_ref<const std::string&>()) == command) {
        return true;
      }
    }
  }
  return false;
}

// Adds an entry running `command` under `event` unless one is there; the new
// entry goes after the existing ones. Returns whether it added one.
bool addHook(Settings& hooks, const std::string& event, std::string_view matcher,
             const std::string& command) {
  Settings& entries = hooks[event];
  if (hasCommand(entries, command)) return false;
  if (!entries.is_array()) entries = Settings::array();
  Settings entry = Settings::object();
  if (!matcher.empty()) entry["matcher"] = std::string(matcher);
  entry["hooks"] = Settings::array({Settings{{"type", "command"}, {"command", command}}});
  entries.push_back(std::move(entry));
  return true;
}

// Writes the settings through a temporary file and a rename, so the agent
// never reads half a file. The settings are the project's, readable as any
// file of it.
Status replaceSettings(const std::string& path, const Settings& doc) {
  ASSIGN_OR_RETURN(std::string bytes, MarshalPy(toJson(doc)));
  bytes += '\n';
  return ReplaceFile(path, bytes, 0644);
}

std::string hookCommand(std::string_view home_name, std::string_view word) {
  return fmt::format("KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/{}\" dovrel {}", home_name, word);
}

// Creates the home and its kestrin.json unless the store already reads one:
// the home's own or, in a linked worktree that shares the main worktree's
// store and has none, the main worktree's. The configured root is only
// written when it is not the home's parent: that is where it is looked for
// anyway, and an absolute path of one machine would break the store for
// every other clone of the repository.
Result<bool> ensureConfig(const Env& env, const std::string& root, const std::string& project) {
  if (PathExists(JoinPath(env.ConfigHome(), "kestrin.json"))) return false;
  TRY(MakeDirs(env.here, 0700));
  Config config;
  config.project = project;
  if (DirName(env.here) != root) config.root = root;
  TRY(SaveConfig(env.here, config));
  return true;
}

// The person's name as git knows it for the project, or "".
std::string gitUserName(const CallContext& ctx, const std::string& root) {
  ProcessResult run = RunProcess(ctx, {"git", "-C", root, "config", "user.name"}, kGitLimit);
  if (!run.ok()) return "";
  return std::string(TrimSpace(run.out));
}

// Names the person in a kestrin.json that has no owner yet. The file is the
// project's own: one that cannot be saved keeps its content, and init goes
// on without the name. Returns whether the name was written.
bool ensureOwner(const Env& env, const std::string& owner) {
  const std::string home = env.ConfigHome();
  if (owner.empty() || !ReadOwner(home).empty()) return false;
  if (Status saved = SaveOwner(home, owner); !saved) {
    env.Warn(fmt::format("owner not recorded: {}", saved.error().message()));
    return false;
  }
  return true;
}

// The .mcp.json entry that runs the server for the home `home_name`.
Settings mcpEntry(std::string_view home_name) {
  Settings entry = {{"type", "stdio"}, {"command", "dovrel"}, {"args", Settings::array({"mcp"})}};
  // The server finds kestrin/ from the directory the agent starts it in;
  // another name is given relative to that directory.
  if (home_name != kDefaultHome) entry["env"] = {{"KESTRIN_HOME", std::string(home_name)}};
  return entry;
}

// Whether two .mcp.json entries run the same server: the same command,
// arguments and environment, an absent environment counting as an empty
// one and an absent type as "stdio" (`claude mcp add` writes "env": {}).
bool sameServer(const Settings& a, const Settings& b) {
  if (!a.is_object() || !b.is_object()) return false;
  auto field = [](const Settings& entry, const char* key, const Settings& absent) {
    return entry.contains(key) ? entry[key] : absent;
  };
  return field(a, "type", "stdio") == field(b, "type", "stdio") &&
         field(a, "command", nullptr) == field(b, "command", nullptr) &&
         field(a, "args", Settings::array()) == field(b, "args", Settings::array()) &&
         field(a, "env", Settings::object()) == field(b, "env", Settings::object());
}

// Reads an agent file that must hold a JSON object, starting from an empty
// one when it is missing. nullopt (after a warning) for a file that cannot
// be read or is not an object: it is someone's, and stays as it is.
std::optional<Settings> readAgentObject(const CallContext& ctx, const std::string& path,
                                        std::string_view what) {
  if (!PathExists(path)) return Settings::object();
  Result<std::string> content = ReadFile(path);
  Settings doc;
  if (content) doc = Settings::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (content && !doc.is_discarded() && doc.is_object()) return doc;
  ctx.Warn(fmt::format("{} {}: leaving it untouched. Add {} by hand, or move it aside and re-run init.",
                   path, content ? "exists but is not readable JSON" : "cannot be read", what));
  return std::nullopt;
}

std::string readyLine(const Env& env, std::string_view home_name) {
  if (!env.worktree) return fmt::format("kestrin ready at {}", JoinPath(home_name, "kestrin.db"));
  return fmt::format("kestrin ready at {}: the store of the main worktree {}, shared with this one",
                     env.db_path, env.worktree->main_root);
}

std::string reportText(const Env& env, std::string_view home_name,
                       const std::vector<std::string>& notes) {
  std::string text = readyLine(env, home_name) + "\n";
  for (const std::string& note : notes) text += fmt::format("  + {}\n", note);
  if (notes.empty()) text += "  (nothing to do: everything was already in place)\n";
  text +=
      "\nNext:\n"
      "  dovrel bootstrap               seed it from this project's past sessions\n"
      "  dovrel remember --title \"...\"  store the first fact\n"
      "  dovrel brief                   what a session will see";
  return text;
}

Json reportJson(const Env& env, std::string_view home_name, const std::vector<std::string>& notes) {
  Json created;  // null when nothing was added
  for (const std::string& note : notes) created.Push(Json(note));
  Json report = Json::Object()
                    .Set("project", Json(env.project))
                    .Set("dir", Json(home_name))
                    .Set("db", Json(env.db_path))
                    .Set("schema_version", Json(kSchemaVersion))
                    .Set("created", std::move(created));
  if (env.worktree) report.Set("main_worktree", Json(env.worktree->main_root));
  return report;
}

}  // namespace

std::string briefCommand(std::string_view home_name) { return hookCommand(home_name, "brief"); }

std::string hookRecallCommand(std::string_view home_name) {
  return hookCommand(home_name, "hook-recall");
}

Status checkHomeName(std::string_view home_name) {
  bool unsafe =
      home_name.find_first_of("\"$`\\\n\r") != std::string_view::npos || home_name.starts_with('/');
  for (const std::string& element : Split(home_name, "/")) unsafe = unsafe || element == "..";
  if (!unsafe) return Ok();
  return Fail(
      "invalid --dir {}: it goes into the hook commands, so it must be a relative path inside the "
      "project, without quotes, $, backquotes, backslashes or line breaks",
      Repr(home_name));
}

Result<std::string> ensureIgnored(const std::string& root, std::string_view home_name) {
  const std::string path = JoinPath(root, ".gitignore");
  // A home at the project root itself is anchored there as "/kestrin.db";
  // git would never match "./kestrin.db".
  const std::string_view prefix = home_name == "." ? "" : home_name;
  const std::string entry = fmt::format("{}/kestrin.db", prefix);
  std::string content;
  if (PathExists(path)) {
    ASSIGN_OR_RETURN(content, ReadFile(path));
  }
  for (const std::string& line : Split(content, "\n")) {
    if (TrimSpace(line) == entry) return std::string();
  }
  std::string addition;
  if (!content.empty() && !content.ends_with('\n')) addition += '\n';
  // The dumps that backup and prune write beside the database by default
  // are as cleartext as it is.
  addition += fmt::format(
      "\n# the kestrin is every memory in cleartext\n{}\n{}/kestrin.db-*\n{}/kestrin-*.json\n",
      entry, prefix, prefix);
  // Appending rather than rewriting: an interrupted write can then never
  // cost the lines the project already had.
  TRY(WriteSynced(path, O_APPEND, addition, 0644));
  return ".gitignore entry for " + entry;
}

Result<std::vector<std::string>> wireHooks(const CallContext& ctx, const std::string& root,
                                           std::string_view home_name, PromptHook prompt) {
  const std::string dir = JoinPath(root, ".claude");
  const std::string path = JoinPath(dir, "settings.json");
  Settings doc = Settings::object();
  if (PathExists(path)) {
    ASSIGN_OR_RETURN(std::string content, ReadFile(path));
    doc = Settings::parse(content, nullptr, /*allow_exceptions=*/false);
    // A null, array or broken file still holds what someone wrote; writing
    // our object over it would destroy that.
    if (doc.is_discarded() || !doc.is_object()) {
      ctx.Warn(fmt::format(
          "{} exists but is not readable JSON: leaving it untouched. Add the hooks by hand, or "
          "move it aside and re-run init.",
          path));
      return std::vector<std::string>();
    }
  }

  Settings hooks =
      doc.contains("hooks") && doc["hooks"].is_object() ? doc["hooks"] : Settings::object();
  std::vector<std::string> notes;
  const std::string brief = briefCommand(home_name);
  if (addHook(hooks, "SessionStart", kSessionMatcher, brief)) {
    notes.push_back("SessionStart hook -> " + brief);
  }
  const std::string recall = hookRecallCommand(home_name);
  if (prompt == PromptHook::kWire && addHook(hooks, "UserPromptSubmit", "", recall)) {
    notes.push_back("UserPromptSubmit hook -> " + recall);
  }
  if (notes.empty()) return notes;

  doc["hooks"] = std::move(hooks);
  TRY(MakeDirs(dir, 0755));
  TRY(replaceSettings(path, doc));
  return notes;
}

std::optional<std::string> enclosingKestrin(const std::string& root) {
  std::string top;
  for (std::string dir = root;; dir = DirName(dir)) {
    if (PathExists(JoinPath(dir, ".git"))) {
      top = dir;
      break;
    }
    if (dir == "/" || dir == ".") return std::nullopt;
  }
  if (top == root) return std::nullopt;
  return FindHomeUpward(DirName(root), top);
}

Result<std::string> wireMcp(const CallContext& ctx, const std::string& root,
                            std::string_view home_name) {
  const std::string path = JoinPath(root, ".mcp.json");
  std::optional<Settings> doc = readAgentObject(ctx, path, "the server");
  if (!doc) return std::string();
  Settings& servers = (*doc)["mcpServers"];
  if (servers.is_null()) servers = Settings::object();
  if (!servers.is_object()) {
    ctx.Warn(
        fmt::format("{}: \"mcpServers\" is not an object: leaving the file untouched. Add the "
                    "server by hand.",
                    path));
    return std::string();
  }
  const Settings entry = mcpEntry(home_name);
  for (const auto& [name, server] : servers.items()) {
    if (sameServer(server, entry)) return std::string();
  }
  const std::string name(kMcpServerName);
  if (servers.contains(name)) {
    ctx.Warn(
        fmt::format("{}: a server called {} is there already and runs something else: leaving "
                    "it as it is. Add this one by hand under another name.",
                    path, Quote(name)));
    return std::string();
  }
  servers[name] = entry;
  TRY(replaceSettings(path, *doc));
  return fmt::format("MCP server {} in .mcp.json -> dovrel mcp", Repr(name));
}

Status Init(const CallContext& ctx, std::ostream& out, std::string_view project_dir,
            const InitArgs& args) {
  const std::string given = args.dir.empty() ? std::string(kDefaultHome) : args.dir;
  TRY(checkHomeName(given));
  // "./kestrin" and "kestrin/" name the home "kestrin": one spelling for the
  // hook commands, and an ignore entry that git will actually match.
  const std::string home_name = CleanPath(given);
  const std::string root = AbsPathFrom(ctx.cwd, project_dir);
  if (!root.starts_with('/')) {
    return Fail("cannot make {} absolute: the current directory is unknown", Repr(project_dir));
  }
  const std::string home = JoinPath(root, home_name);
  if (!args.nested && !HoldsStore(home)) {
    if (std::optional<std::string> above = enclosingKestrin(root)) {
      return Fail(
          "{} already has a kestrin above it: {}. Run dovrel there (or anywhere below it), or "
          "pass --nested to create a separate kestrin here anyway.",
          root, *above);
    }
  }
  // Resolved quietly first, to learn whether this is a linked worktree that
  // shares the main worktree's store; the resolution below, once
  // kestrin.json is in place, is the one that reports.
  const Env before = NewEnvFor(ctx, home, "", WorktreeNotice::kQuiet);
  const std::string project = !args.project.empty() ? args.project
                              : before.worktree     ? BaseName(before.worktree->main_root)
                                                    : BaseName(root);

  std::vector<std::string> notes;
  ASSIGN_OR_RETURN(bool configured, ensureConfig(before, root, project));
  if (configured) notes.push_back("kestrin.json for " + Repr(project));

  Env env = NewEnvFor(ctx, home, "");
  // A new kestrin.json is named in the note above; an older one gets a note
  // of its own.
  const std::string owner = gitUserName(ctx, root);
  if (ensureOwner(env, owner) && !configured) {
    notes.push_back("owner " + Repr(owner) + " in kestrin.json");
  }
  const bool db_existed = PathExists(env.db_path);
  {
    ASSIGN_OR_RETURN(Store store, Open(env));
    store.Close();
  }
  if (!db_existed) {
    notes.push_back(fmt::format("kestrin.db at schema v{}{}", kSchemaVersion,
                                env.worktree ? " in the main worktree" : ""));
  }

  if (!args.no_gitignore) {
    ASSIGN_OR_RETURN(std::string ignored, ensureIgnored(root, home_name));
    if (!ignored.empty()) notes.push_back(std::move(ignored));
  }
  if (!args.no_hook) {
    PromptHook prompt = args.no_recall ? PromptHook::kSkip : PromptHook::kWire;
    ASSIGN_OR_RETURN(std::vector<std::string> wired, wireHooks(ctx, root, home_name, prompt));
    notes.insert(notes.end(), wired.begin(), wired.end());
  }
  if (args.mcp) {
    ASSIGN_OR_RETURN(std::string registered, wireMcp(ctx, root, home_name));
    if (!registered.empty()) notes.push_back(std::move(registered));
  }
  return Out(out, args.json, reportText(env, home_name, notes), reportJson(env, home_name, notes),
             ctx.Now());
}

}  // namespace dovrel
