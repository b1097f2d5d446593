#include "store/git_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "store/git_files.h"

namespace dovrel {
namespace {

using gitfiles::IsDir;


// Each of these changes where git looks for the repository or what it
// finds there; with any set, only git itself knows the answer.
constexpr const char* kDiscoveryVariables[] = {"GIT_DIR",
                                               "GIT_WORK_TREE",
                                               "GIT_COMMON_DIR",
                                               "GIT_CEILING_DIRECTORIES",
                                               "GIT_DISCOVERY_ACROSS_FILESYSTEM",
                                               "GIT_OBJECT_DIRECTORY",
                                               "GIT_CONFIG_PARAMETERS",
                                               "GIT_CONFIG_COUNT",
                                               "GIT_NAMESPACE",
                                               "GIT_DEFAULT_REF_FORMAT"};

bool AnyDiscoveryVariable(const CallContext& ctx) {
  return std::ranges::any_of(kDiscoveryVariables,
                             [&ctx](const char* name) { return ctx.Var(name).has_value(); });
}

bool IsHash(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  if (text.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  return text.find_first_not_of('0') != std::string_view::npos;  // the null hash is no commit
}

// A branch name git itself would write, in the plainest form: anything else
// (reftable's "refs/heads/.invalid" placeholder among them) goes to git.
bool IsPlainBranch(std::string_view ref) {
  if (!ref.starts_with("refs/heads/") || ref.size() == 11) return false;
  for (std::string_view part : Split(ref, "/")) {
    if (part.empty() || part.starts_with('.') || part.ends_with(".lock")) return false;
    for (char c : part) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '+';
      if (!plain) return false;
    }
    if (part.find("..") != std::string_view::npos) return false;
  }
  return true;
}

// The kind of object at `path` without following a final symbolic link.
enum class Kind { kMissing, kFile, kDir, kOther };

Kind KindOf(const std::string& path, struct stat* st_out = nullptr) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Kind::kMissing : Kind::kOther;
  if (st_out != nullptr) *st_out = st;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  return Kind::kOther;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool OwnedByUs(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_uid == geteuid();
}

// A file git wrote holding one line: its text without the line feed.
std::optional<std::string> OneLine(const std::string& path) {
  if (KindOf(path) != Kind::kFile) return std::nullopt;
  Result<std::string> text = ReadFile(path);
  if (!text) return std::nullopt;
  std::string_view line = *text;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return std::string(line);
}

// Where git found the repository for a directory.
struct Located {
  std::string top;     // the work tree's top directory
  std::string gitdir;  // its git directory (a linked worktree's own one)
  std::string common;  // the directory holding config, objects and references
};

// Walks up from `dir` as git's discovery does; nullopt when git's own walk
// could end anywhere else than where this one does.
std::optional<std::optional<Located>> Locate(const std::string& dir) {
  struct stat start;
  if (stat(dir.c_str(), &start) != 0 || !S_ISDIR(start.st_mode)) return std::nullopt;
  for (const std::string& top : gitfiles::Upward(dir)) {
    struct stat here;
    if (stat(top.c_str(), &here) != 0) return std::nullopt;
    // Git stops at a file-system boundary and finds no repository there.
    if (here.st_dev != start.st_dev) return std::optional<Located>();
    if (BaseName(top) == ".git") return std::nullopt;  // inside a git directory
    const std::string dotgit = JoinPath(top, ".git");
    const Kind kind = KindOf(dotgit);
    if (kind == Kind::kMissing) {
      // A directory holding HEAD may be a git directory itself (bare).
      if (PathExists(JoinPath(top, "HEAD"))) return std::nullopt;
      continue;
    }
    Located at{top, dotgit, dotgit};
    if (kind == Kind::kFile) {
      Result<std::string> gitdir = gitfiles::GitDirOfFile(top, dotgit);
      if (!gitdir) return std::nullopt;
      at.gitdir = at.common = *gitdir;
    } else if (kind != Kind::kDir) {
      return std::nullopt;
    }
    if (PathExists(JoinPath(at.gitdir, "commondir"))) {
      std::optional<std::string> common = OneLine(JoinPath(at.gitdir, "commondir"));
      if (!common) return std::nullopt;
      at.common = gitfiles::PathIn(*common, at.gitdir);
    }
    if (KindOf(JoinPath(at.gitdir, "HEAD")) != Kind::kFile ||
        !IsDir(JoinPath(at.common, "objects")) || !IsDir(JoinPath(at.common, "refs"))) {
      return std::nullopt;  // git would go on looking above, or refuse
    }
    // Someone else's repository is git's to judge (safe.directory).
    for (const std::string& path : {top, dotgit, at.gitdir, at.common}) {
      if (!OwnedByUs(path)) return std::nullopt;
    }
    return std::optional<Located>(std::move(at));
  }
  return std::optional<Located>();
}

// True when the repository's config leaves discovery and references as
// this reader assumes: no includes, not bare, no extension but the object
// format, and no core.worktree other than the top it was found from.
bool PlainConfig(const Located& at) {
  if (PathExists(JoinPath(at.gitdir, "config.worktree"))) return false;
  const std::string path = JoinPath(at.common, "config");
  if (!PathExists(path)) return true;
  if (KindOf(path) != Kind::kFile) return false;
  Result<std::string> text = ReadFile(path);
  if (!text) return false;
  std::string section;
  for (std::string_view raw : Split(*text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) return false;
      section = AsciiLower(TrimSpace(line.substr(1, close - 1)));
      if (section.starts_with("include")) return false;
      continue;
    }
    if (section != "core" && section != "extensions") continue;
    const size_t eq = line.find('=');
    const std::string key = AsciiLower(TrimSpace(line.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? "true" : TrimSpace(line.substr(eq + 1));
    if (value.find_first_of("\"\\") != std::string_view::npos) return false;
    if (section == "extensions" && key != "objectformat") return false;
    if (section != "core") continue;
    if (key == "bare" && AsciiLower(value) != "false" && AsciiLower(value) != "no" &&
        AsciiLower(value) != "off" && value != "0") {
      return false;
    }
    if (key == "worktree" && !gitfiles::SameDir(gitfiles::PathIn(value, at.gitdir), at.top)) {
      return false;
    }
    if (key == "repositoryformatversion" && value != "0" && value != "1") return false;
  }
  return true;
}

// The hash a branch points at: its loose file, else its line in
// packed-refs, else "" (a branch without commits); nullopt for anything
// else git might make of it.
std::optional<std::string> ResolveBranch(const std::string& common, const std::string& ref) {
  if (IsDir(JoinPath(common, "reftable"))) return std::nullopt;
  const std::string loose = JoinPath(common, ref);
  switch (KindOf(loose)) {
    case Kind::kFile: {
      std::optional<std::string> line = OneLine(loose);
      if (!line || !IsHash(*line)) return std::nullopt;
      return line;
    }
    case Kind::kMissing:
      break;
    default:
      return std::nullopt;
  }
  const std::string packed = JoinPath(common, "packed-refs");
  const Kind kind = KindOf(packed);
  if (kind == Kind::kMissing) return std::string();
  if (kind != Kind::kFile) return std::nullopt;
  Result<std::string> text = ReadFile(packed);
  if (!text || !text->ends_with('\n')) return std::nullopt;
  std::string found;
  std::vector<std::string> lines = Split(*text, "\n");
  lines.pop_back();  // after the last line feed
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i == 0 && line.starts_with("# pack-refs with:")) continue;
    if (line.starts_with('^')) {
      if (!IsHash(line.substr(1))) return std::nullopt;
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || !IsHash(line.substr(0, blank))) return std::nullopt;
    if (line.substr(blank + 1) == ref) found = std::string(line.substr(0, blank));
  }
  return found;
}

// What HEAD in `gitdir` resolves to; nullopt when git must say.
std::optional<std::string> ResolveHead(const Located& at) {
  std::optional<std::string> head = OneLine(JoinPath(at.gitdir, "HEAD"));
  if (!head) return std::nullopt;
  if (IsHash(*head)) return head;  // detached
  if (!head->starts_with("ref: ")) return std::nullopt;
  const std::string ref(TrimSpace(std::string_view(*head).substr(5)));
  if (!IsPlainBranch(ref)) return std::nullopt;
  return ResolveBranch(at.common, ref);
}

std::string RunGit(const CallContext& ctx, const std::string& dir,
                   std::initializer_list<std::string> args, int* runs) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  if (runs != nullptr) ++*runs;
  ProcessResult run = RunProcess(ctx, argv, kGitLimit);
  if (!run.ok()) return "";
  return std::string(TrimSpace(run.out));
}

}  // namespace

std::optional<GitTreeFacts> ReadGitTreeFacts(const CallContext& ctx, std::string_view dir) {
  if (!dir.starts_with('/') || AnyDiscoveryVariable(ctx)) return std::nullopt;
  const std::optional<std::optional<Located>> located = Locate(CleanPath(dir));
  if (!located) return std::nullopt;
  if (!*located) return GitTreeFacts{};  // no repository above: git says so too
  if (!PlainConfig(**located)) return std::nullopt;
  std::optional<std::string> head = ResolveHead(**located);
  if (!head) return std::nullopt;
  return GitTreeFacts{true, std::move(*head)};
}

GitTreeFacts ProbeGitTree(const CallContext& ctx, const std::string& dir, int* git_runs) {
  if (std::optional<GitTreeFacts> read = ReadGitTreeFacts(ctx, dir)) return *read;
  GitTreeFacts facts;
  facts.inside_work_tree =
      RunGit(ctx, dir, {"rev-parse", "--is-inside-work-tree"}, git_runs) == "true";
  if (facts.inside_work_tree) facts.head = RunGit(ctx, dir, {"rev-parse", "HEAD"}, git_runs);
  return facts;
}

}  // namespace dovrel
