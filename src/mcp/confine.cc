/*
 * Reduces a command line to the files it names and refuses the first one that resolves outside the
 * project. ConfineToProject reparses argv with ParseCommandLine, PathsOf picks the path-bearing
 * values out of the result, and Inside tests each one once resolved. The caller's flag set is only
 * read; parsed values land in locals, so calls share no state here.
 */
#include "mcp/confine.h"

#include <deque>
#include <map>
#include <vector>

#include "base/paths.h"
#include "memory/guards.h"

namespace dovrel {
namespace {

// Flags that name a file the command reads or writes, whatever the command.
constexpr std::string_view kPathFlags[] = {"body-file", "out", "backup"};

struct NamedPath {
  std::string what;  // how the refusal names it ("--out", "the file to import")
  std::string path;
};

// A flag the command lacks is absent from line.texts and an empty value is skipped; a non-empty
// default is checked like a given value.
std::vector<NamedPath> PathsOf(std::string_view command, const ParsedLine& line) {
  std::vector<NamedPath> paths;
  for (std::string_view flag : kPathFlags) {
    auto it = line.texts.find(flag);
    if (it != line.texts.end() && !it->second.empty()) {
      paths.push_back({"--" + std::string(flag), it->second});
    }
  }
  std::string first = line.words.empty() ? "" : line.words.front();
  if ((command == "import" || command == "absorb") && !first.empty()) {
    paths.push_back({"the file to " + std::string(command), first});
  }
  if (command == "init") {
    // init makes its kestrin in the project directory (default ".") under
    // the name --dir gives (default "kestrin"); both must stay inside.
    std::string dir = first.empty() ? "." : first;
    auto home_name = line.texts.find("dir");
    std::string name =
        home_name == line.texts.end() || home_name->second.empty() ? "kestrin" : home_name->second;
    paths.push_back({"the project directory", dir});
    // Checked apart from the directory because the name can climb out of it: "sub" with --dir
    // ../../x passes the first check in project /p, yet lands at /x.
    paths.push_back({"--dir", JoinPath(AbsPath(dir), name)});
  }
  return paths;
}

// The added slash keeps siblings out: for root /work/app, /work/app/x passes and /work/app2 does
// not. Root "/" already ends in one, and "//" would match no ordinary path.
bool Inside(const std::string& resolved, const std::string& root) {
  return resolved == root || resolved.starts_with(root == "/" ? root : root + "/");
}

}  // namespace

Result<ParsedLine> ParseCommandLine(const FlagSet& flags, std::span<const std::string> args) {
  FlagSet mirror(flags.name(), nullptr);
  // Deques, because the mirror and text_flags keep pointers to the elements, and emplace_back on a
  // deque never moves existing ones as a growing vector would.
  std::deque<bool> bools;
  std::deque<int64_t> ints;
  std::deque<double> floats;
  std::deque<std::string> texts;
  std::deque<multiFlag> multis;
  std::vector<std::pair<std::string, const std::string*>> text_flags;
  for (const Flag* flag : flags.Flags()) {
    switch (flag->kind) {
      case FlagKind::kBool:
        mirror.Bool(FlagText::Kept(flag->name), &bools.emplace_back(), false, "");
        break;
      case FlagKind::kInt:
        mirror.Int(FlagText::Kept(flag->name), &ints.emplace_back(), 0, "");
        break;
      case FlagKind::kFloat:
        mirror.Float(FlagText::Kept(flag->name), &floats.emplace_back(), 0, "");
        break;
      case FlagKind::kString:
        // Only text flags carry their default over, since only their values are returned.
        mirror.String(FlagText::Kept(flag->name), &texts.emplace_back(), flag->default_text, "");
        text_flags.emplace_back(flag->name, &texts.back());
        break;
      case FlagKind::kMulti:
        mirror.Multi(FlagText::Kept(flag->name), &multis.emplace_back(), "");
        break;
    }
  }
  ParsedLine line;
  std::vector<std::string> rest(args.begin(), args.end());
  // For "a.txt --out b", the first pass stops at a.txt, which becomes a word; the second reads
  // --out and leaves nothing.
  for (;;) {
    ASSIGN_OR_RETURN(rest, mirror.Parse(rest));
    if (rest.empty()) break;
    line.words.push_back(std::move(rest.front()));
    rest.erase(rest.begin());
  }
  for (const auto& [name, value] : text_flags) line.texts[name] = *value;
  return line;
}

Status ConfineToProject(const FlagSet& flags, std::span<const std::string> argv, const Env& env) {
  if (argv.empty()) return Ok();
  Result<ParsedLine> line = ParseCommandLine(flags, argv.subspan(1));
  if (!line) return Ok();
  // The root is resolved like the paths, or a project reached through a symbolic link would refuse
  // its own files.
  const std::string root = realpath(env.ProjectRoot());
  for (const NamedPath& named : PathsOf(argv.front(), *line)) {
    const std::string resolved = realpath(named.path);
    if (Inside(resolved, root)) continue;
    return Fail(
        "{} {} resolves to {}, outside the project ({}).\nOver HTTP a tool call may only read and "
        "write files inside the project, --allow-outside or not. Choose a path inside it, or run "
        "the command on this machine.",
        named.what, named.path, resolved, root);
  }
  return Ok();
}

}  // namespace dovrel
