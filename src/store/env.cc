#include "store/env.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/unicode.h"
#include "store/label.h"
#include "store/owner.h"

namespace dovrel {
namespace {

using OrderedJson = nlohmann::ordered_json;

bool KeyIs(const std::string& key, const char* name) { return strcasecmp(key.c_str(), name) == 0; }

// Each reader leaves its target untouched when the JSON value has another
// type, so one bad key never spoils the rest of the file, and says whether
// the value had the type it reads. null stands for "not set".
bool ReadText(const OrderedJson& v, std::string& target) {
  if (v.is_string()) target = v.get<std::string>();
  return v.is_string() || v.is_null();
}

bool ReadBool(const OrderedJson& v, bool& target) {
  if (v.is_boolean()) target = v.get<bool>();
  return v.is_boolean() || v.is_null();
}

bool ReadOptionalBool(const OrderedJson& v, std::optional<bool>& target) {
  if (v.is_boolean()) target = v.get<bool>();
  if (v.is_null()) target.reset();
  return v.is_boolean() || v.is_null();
}

bool ReadTextMap(const OrderedJson& v, std::map<std::string, std::string>& target) {
  if (v.is_null()) target.clear();
  if (!v.is_object()) return v.is_null();
  target.clear();
  bool all_text = true;
  for (const auto& [key, value] : v.items()) {
    if (value.is_string()) target[key] = value.get<std::string>();
    all_text = all_text && value.is_string();
  }
  return all_text;
}

bool ReadTextList(const OrderedJson& v, std::vector<std::string>& target) {
  if (v.is_null()) target.clear();
  if (!v.is_array()) return v.is_null();
  target.clear();
  bool all_text = true;
  for (const auto& item : v) {
    if (item.is_string()) target.push_back(item.get<std::string>());
    all_text = all_text && item.is_string();
  }
  return all_text;
}

// A known key whose value (or part of it) was ignored for its type, with
// the type it should have.
struct Mistyped {
  std::string key;
  std::string_view wanted;
};

constexpr std::string_view kText = "a text";
constexpr std::string_view kBool = "true or false";
constexpr std::string_view kMap = "an object of texts";
constexpr std::string_view kList = "a list of texts";

// The type `wanted` when the value was not read for its type, else nothing.
std::optional<std::string_view> Unless(bool read, std::string_view wanted) {
  if (read) return std::nullopt;
  return wanted;
}

// Applies one key of the file to `c`. Returns the type a known key wants
// when its value (or part of it) was skipped for its type; nothing for a
// value read and for an unknown key.
std::optional<std::string_view> ApplyKey(const std::string& key, const OrderedJson& v, Config& c) {
  if (KeyIs(key, "project")) return Unless(ReadText(v, c.project), kText);
  if (KeyIs(key, "root")) return Unless(ReadText(v, c.root), kText);
  if (KeyIs(key, "shared")) return Unless(ReadBool(v, c.shared), kBool);
  if (KeyIs(key, "global")) return Unless(ReadOptionalBool(v, c.global), kBool);
  if (KeyIs(key, "scopes")) return Unless(ReadTextMap(v, c.scopes), kMap);
  if (KeyIs(key, "kinds")) return Unless(ReadTextMap(v, c.kinds), kMap);
  if (KeyIs(key, "context")) return Unless(ReadTextMap(v, c.context), kMap);
  if (KeyIs(key, "spec")) return Unless(ReadTextMap(v, c.spec), kMap);
  if (KeyIs(key, "hook_exclude")) return Unless(ReadTextList(v, c.hook_exclude), kList);
  return std::nullopt;
}

// Decodes the object; a value of the wrong type is skipped and, when its key
// is spelled as the program writes it (in lower case), listed in `mistyped`.
Config DecodeConfig(const OrderedJson& doc, std::vector<Mistyped>* mistyped) {
  Config c;
  if (!doc.is_object()) return c;
  // Document order, so that a later spelling of a key wins as it would for
  // any JSON reader that applies keys as it meets them.
  for (const auto& [key, value] : doc.items()) {
    std::optional<std::string_view> wanted = ApplyKey(key, value, c);
    const bool lower_case = key.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    if (wanted && lower_case && mistyped != nullptr) mistyped->push_back({key, *wanted});
  }
  return c;
}

Json TextMap(const std::map<std::string, std::string>& m) {
  Json obj = Json::Object();
  for (const auto& [k, v] : m) obj.Set(k, Json(v));
  return obj;
}

// Refuses to overwrite a kestrin.json that a person has broken by hand: the
// reader would take it as empty and the save would wipe what they wrote.
Status CheckReplaceable(const std::string& path) {
  if (!PathExists(path)) return Ok();
  ASSIGN_OR_RETURN(std::string content, ReadFile(path));
  OrderedJson doc;
  try {
    doc = OrderedJson::parse(content);
  } catch (const nlohmann::json::exception& e) {
    return Fail("kestrin.json is not valid JSON: fix it by hand first: {}", e.what());
  }
  if (!doc.is_object()) {
    return Fail("kestrin.json is not valid JSON: fix it by hand first: not a JSON object");
  }
  // Saving would drop a value the reader skipped for its type.
  std::vector<Mistyped> mistyped;
  DecodeConfig(doc, &mistyped);
  if (!mistyped.empty()) {
    return Fail("kestrin.json: {} should be {}: fix it by hand first, or saving would lose it",
                Quote(mistyped.front().key), mistyped.front().wanted);
  }
  return Ok();
}

// The "owner" key of the kestrin.json at `path` (any letter case, as the
// reader matches keys), or "" when it is missing, not a text, or the file
// cannot be read or parsed.
std::string OwnerKey(const std::string& path) {
  Result<std::string> content = ReadFile(path);
  if (!content) return "";
  const OrderedJson doc = OrderedJson::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return "";
  std::string owner;
  for (const auto& [key, value] : doc.items()) {
    if (KeyIs(key, "owner") && value.is_string()) owner = value.get<std::string>();
  }
  return owner;
}

Result<std::string> EncodeConfigOwned(const Config& c, const std::string& owner) {
  Json doc = Json::Record();
  doc.Add("project", Json(c.project), Omit::kWhenEmpty);
  doc.Add("root", Json(c.root), Omit::kWhenEmpty);
  doc.Add("shared", Json(c.shared), Omit::kWhenEmpty);
  // Written whenever set: dropping an explicit false would silently turn
  // publishing to the spine back on.
  if (c.global.has_value()) doc.Add("global", Json(*c.global));
  doc.Add("scopes", TextMap(c.scopes), Omit::kWhenEmpty);
  doc.Add("kinds", TextMap(c.kinds), Omit::kWhenEmpty);
  doc.Add("context", TextMap(c.context), Omit::kWhenEmpty);
  doc.Add("spec", TextMap(c.spec), Omit::kWhenEmpty);
  Json excludes = Json::List();
  for (const auto& pattern : c.hook_exclude) excludes.Push(Json(pattern));
  doc.Add("hook_exclude", std::move(excludes), Omit::kWhenEmpty);
  doc.Add("owner", Json(owner), Omit::kWhenEmpty);

  JsonStyle style;
  style.html_everywhere = HtmlEscape::kYes;
  style.ascii_only = false;
  ASSIGN_OR_RETURN(std::string bytes, MarshalPy(doc, style));
  bytes += '\n';
  return bytes;
}

// A home in a linked worktree shares the main worktree's store unless
// something already gives it a database of its own: KESTRIN_DB, shared mode,
// or a kestrin.db made here before (by an older build, or on purpose).
// `own_db` is the home's kestrin.db; `own_db_file` receives its identity
// when it was looked at and is a regular file.
std::optional<LinkedWorktree> sharedWorktree(const CallContext& ctx, const std::string& here,
                                             const std::string& own_db, const Config& own,
                                             WorktreeNotice notice,
                                             std::optional<FileId>& own_db_file) {
  if (ctx.Var("KESTRIN_DB") || own.shared) return std::nullopt;
  const Looked looked = LookAt(own_db);
  own_db_file = looked.regular;
  if (looked.exists) return std::nullopt;
  Result<std::optional<LinkedWorktree>> found = FindLinkedWorktree(here);
  if (!found) {
    if (notice == WorktreeNotice::kWarn) {
      ctx.Warn(fmt::format("{}: using this worktree's own database {}", found.error().message(),
                           own_db));
    }
    return std::nullopt;
  }
  return *found;
}

}  // namespace

std::string expandHome(const CallContext& ctx, std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  std::string home = ctx.UserHome();
  if (home.empty()) return std::string(path);
  return JoinPath(home, path.substr(1));
}

std::string claudeConfigDir(const CallContext& ctx) {
  if (auto dir = ctx.Var("CLAUDE_CONFIG_DIR")) return *dir;
  return expandHome(ctx, "~/.claude");
}

std::string sharedDBPath(const CallContext& ctx) {
  if (auto global = ctx.Var("KESTRIN_GLOBAL_DB")) return *global;
  return JoinPath(JoinPath(claudeConfigDir(ctx), "kestrin"), "kestrin.db");
}

namespace {

// The last kestrin.json a process decoded, by its bytes: the MCP server
// loads the project's at every tool call, and decoding it costs far more
// than reading it. Keyed by the content itself, so a changed file is never
// mistaken for the one decoded.
struct DecodedConfig {
  std::string path;
  std::string content;
  bool valid = false;  // the content parsed as JSON
  Config config;
  std::vector<Mistyped> mistyped;
};

std::mutex decoded_mu;
std::shared_ptr<const DecodedConfig>& LastDecoded() {  // GUARDED_BY(decoded_mu)
  static std::shared_ptr<const DecodedConfig> last;
  return last;
}

DecodedConfig Decode(const std::string& path, std::string content) {
  DecodedConfig decoded{path, std::move(content), false, {}, {}};
  try {
    decoded.config = DecodeConfig(OrderedJson::parse(decoded.content), &decoded.mistyped);
    decoded.valid = true;
  } catch (const nlohmann::json::exception&) {
    decoded.config = Config{};
    decoded.mistyped.clear();
  }
  return decoded;
}

}  // namespace

Config LoadConfig(const std::string& path, const CallContext& ctx) {
  Result<std::optional<std::string>> content = ReadFileIfPresent(path);
  if (!content || !*content) return Config{};
  std::shared_ptr<const DecodedConfig> decoded;
  {
    std::lock_guard lock(decoded_mu);
    const std::shared_ptr<const DecodedConfig>& last = LastDecoded();
    if (last && last->path == path && last->content == **content) decoded = last;
  }
  if (!decoded) {
    decoded = std::make_shared<const DecodedConfig>(Decode(path, std::move(**content)));
    std::lock_guard lock(decoded_mu);
    LastDecoded() = decoded;
  }
  if (!decoded->valid) return Config{};
  for (const Mistyped& m : decoded->mistyped) {
    ctx.Warn(fmt::format("{}: {} is ignored: it should be {}", path, Quote(m.key), m.wanted));
  }
  return decoded->config;
}

Result<std::string> EncodeConfig(const Config& c) { return EncodeConfigOwned(c, ""); }

Status SaveConfig(const std::string& home, const Config& config) {
  std::string path = JoinPath(home, "kestrin.json");
  TRY(CheckReplaceable(path));
  // The owner is the person's, not the store's record: every save keeps it.
  ASSIGN_OR_RETURN(std::string bytes, EncodeConfigOwned(config, OwnerKey(path)));
  return ReplaceFile(path, bytes);
}

std::string ReadOwner(const std::string& home) { return OwnerKey(JoinPath(home, "kestrin.json")); }

Status SaveOwner(const std::string& home, const std::string& owner) {
  std::string path = JoinPath(home, "kestrin.json");
  TRY(CheckReplaceable(path));
  ASSIGN_OR_RETURN(std::string bytes, EncodeConfigOwned(LoadConfig(path), owner));
  return ReplaceFile(path, bytes);
}

Env NewEnvFor(const CallContext& ctx, std::string_view home, std::string_view project_override,
              WorktreeNotice notice) {
  Env env;
  env.ctx = &ctx;
  env.here = AbsPathFrom(ctx.cwd, home);
  const std::string own_config = JoinPath(env.here, "kestrin.json");
  env.config = LoadConfig(own_config, ctx);
  const std::string own_db = JoinPath(env.here, "kestrin.db");
  std::optional<FileId> own_db_file;
  env.worktree = sharedWorktree(ctx, env.here, own_db, env.config, notice, own_db_file);
  // The store's home: the main worktree's when this linked one shares it.
  const std::string store_home = env.worktree ? env.worktree->InMain(env.here) : env.here;
  if (env.worktree && !PathExists(own_config)) {
    // A kestrin.json kept out of git is in the main worktree only; its
    // label, exclusions and declarations still hold for this store.
    env.main_config = true;
    env.config = LoadConfig(JoinPath(store_home, "kestrin.json"), ctx);
  }

  const std::string shared_db = sharedDBPath(ctx);
  std::string db;
  if (auto from_env = ctx.Var("KESTRIN_DB")) {
    db = *from_env;
    env.db_from_env = true;
  } else if (env.config.shared) {
    db = shared_db;
  } else {
    db = env.worktree ? JoinPath(store_home, "kestrin.db") : own_db;
  }

  if (!project_override.empty()) {
    env.project = project_override;
    env.label_source = "the project label of the call";
  } else if (auto from_env = ctx.Var("KESTRIN_PROJECT")) {
    env.project = *from_env;
    env.label_source = "KESTRIN_PROJECT";
  } else if (!env.config.project.empty()) {
    env.project = env.config.project;
    env.label_source = "the project of kestrin.json";
  } else {
    env.project = BaseName(DirName(store_home));
  }
  if (env.project.empty() || env.project == "." || env.project == "/") env.project = "project";

  env.remote = !env.config.project.empty() && env.config.project != env.project;
  env.db_path = AbsPathFrom(ctx.cwd, db);
  env.global_db = AbsPathFrom(ctx.cwd, shared_db);
  env.global_from_env = ctx.Var("KESTRIN_GLOBAL_DB").has_value();
  env.shared = env.db_path == env.global_db;
  if (own_db_file && env.db_path == own_db) env.db_file = own_db_file;
  return env;
}

Status CheckProjectLabel(const Env& env) {
  if (env.label_source.empty()) return Ok();
  return CheckLabelText(env.project, env.label_source);
}

Status CheckLabelText(std::string_view label, std::string_view source) {
  if (InvalidUtf8At(label)) return Fail("{} is not valid UTF-8: {}", source, Quote(label));
  size_t chars = 0;
  for (size_t pos = 0; pos < label.size(); ++chars) {
    const char32_t c = NextRune(label, pos);
    // C0 and C1 controls and DEL: a label is one line of printable text.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      return Fail("{} holds a control character: {}", source, Quote(label));
    }
  }
  if (chars > kMaxLabelChars) {
    return Fail("{} is {} characters long; a project label may have at most {}", source, chars,
                kMaxLabelChars);
  }
  return Ok();
}

std::string Env::ProjectRoot() const {
  const CallContext& c = Ctx();
  if (auto root = c.Var("KESTRIN_PROJECT_ROOT")) return AbsPathFrom(c.cwd, expandHome(c, *root));
  if (!config.root.empty()) {
    std::string root = AbsPathFrom(c.cwd, expandHome(c, config.root));
    // kestrin.json travels with the repository, so a root it names inside
    // the main worktree stands for the same place in this one.
    if (worktree) return worktree->FromMain(root).value_or(root);
    return root;
  }
  return DirName(here);
}

std::string Env::SpineRoot() const {
  std::string root = ProjectRoot();
  if (!worktree) return root;
  const std::string& tree = worktree->root;
  if (root.starts_with(tree) && (root.size() == tree.size() || root[tree.size()] == '/')) {
    return worktree->InMain(root);
  }
  return root;
}

std::string Env::ConfigHome() const {
  return main_config && worktree ? worktree->InMain(here) : here;
}

}  // namespace dovrel
