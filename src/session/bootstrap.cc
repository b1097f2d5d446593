/*
 * Lists the agent's past session transcripts for one project and prints them with instructions for
 * turning them into memories, or records that this has been done. Bootstrap is the entry point:
 * with `done` it writes the record and stops, otherwise it finds the folders, collects the files
 * oldest first and hands both to one of three printing functions. The state that links separate
 * runs is the "bootstrapped_at" row, which RecordDone writes and a later run reads to decide
 * whether to show the listing again. File system errors shorten the listing instead of failing the
 * command.
 */
#include "session/bootstrap.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/unicode.h"
#include "store/env.h"
#include "store/meta.h"

namespace dovrel {
namespace {

namespace fs = std::filesystem;

// Has to stay equal to the default of BootstrapArgs::n, since ShowListing falls back to this value
// when n is below 1.
constexpr int64_t kDefaultListed = 12;
constexpr int64_t kKiB = 1024;
// Shared by the write in RecordDone and the read in Bootstrap; changing it would make passes
// already recorded look as if they had not happened.
constexpr std::string_view kMetaKey = "bootstrapped_at";
constexpr std::string_view kTranscriptSuffix = ".jsonl";

// ShowListing prints one entry per line, and the empty first entry separates the text from the
// listing. The array size must follow the number of entries: too small does not compile, too large
// pads the output with blank lines.
constexpr std::array<std::string_view, 29> kBootstrapInstructions = {
    "",
    "READ THESE, OLDEST FIRST, AND SEED THE KESTRIN.",
    "",
    "Each line is a JSON object. The ones that matter carry type 'user' or",
    "'assistant' and a 'message' with the content; 'timestamp' dates them. Tool",
    "calls and their output are noise for this purpose: what you want is what the",
    "user said and what was concluded.",
    "",
    "Store, as you read:",
    "  - decisions and why they were made          --type decision",
    "  - things that cost time to discover         --type gotcha",
    "  - how the system is wired, hosts, paths     --type infra / access",
    "  - hard rules and boundaries                 --type constraint / policy",
    "  - how the user wants to be worked with      kestrin prefer \"...\" --why \"...\"",
    "",
    "Rules for this pass:",
    "  - Distil. One durable fact per memory, in the words a future session would",
    "    search for. Never paste transcript text.",
    "  - Date it: --source \"session transcript\" --source-date YYYY-MM-DD from the",
    "    timestamp, so the kestrin knows how old the claim is.",
    "  - Confidence: --confidence confirmed only for what was verified in the",
    "    session. Everything discussed but not confirmed is --confidence assumed.",
    "  - Superseded by later sessions? Store the LATEST version and skip the old one,",
    "    or store both with --supersedes so the correction wins.",
    "  - Skip anything already true in the repo, in git history, or in CLAUDE.md.",
    "  - Aim for tens of memories, not hundreds. A bootstrap that dumps everything",
    "    produces a kestrin nobody trusts.",
    "",
    "When finished:  kestrin bootstrap --done",
};

// metaInt gives 0 for a missing or unreadable row.
bool WasRecorded(int64_t bootstrapped_at) { return bootstrapped_at >= 1; }

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for values
// that do not fit an unsigned char, which most code points do not.
bool IsAsciiAlnum(char32_t rune) {
  return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') ||
         (rune >= '0' && rune <= '9');
}

// The names of the entries of `dir` in byte order, so that listings do not
// depend on the file system's own order; none when it cannot be read.
std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // The error_code overloads keep a missing or unreadable directory from throwing. If reading
  // fails part way, the loop ends and the names gathered so far are still returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int64_t UnixSeconds(fs::file_time_type time) {
  // The epoch of file_clock is left to the implementation, so the time has to pass through the
  // system clock before it can count as Unix seconds. Floor rounds times before 1970 down too:
  // half a second before the epoch gives -1, not 0.
  auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
}

// The size and modification time of `path`; nullopt when either cannot be
// read (a directory has no size, so it is skipped as well).
std::optional<TranscriptFile> ReadTranscriptInfo(std::string path) {
  std::error_code ec;
  uintmax_t bytes = fs::file_size(path, ec);
  // On failure file_size returns the largest uintmax_t, which the cast below would turn into a
  // size of -1, so the error is tested before the value is used.
  if (ec) return std::nullopt;
  fs::file_time_type modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The path is moved here, after both file system calls have used it.
  return TranscriptFile{std::move(path), static_cast<int64_t>(bytes), UnixSeconds(modified)};
}

std::string BootstrapBanner(std::string_view project) {
  std::string rule(72, '=');
  return fmt::format("{}\n{} KESTRIN — BOOTSTRAP\n{}", rule, UpperSimple(project), rule);
}

// The transcripts of `dirs`, oldest first; equal times keep the order of
// the directories and, within one, of the names.
std::vector<TranscriptFile> TranscriptsIn(const std::vector<std::string>& dirs,
                                          ProgressReporter* progress = nullptr) {
  std::vector<TranscriptFile> files;
  // Progress counts directories, not files, because the number of files is unknown until each
  // directory has been read.
  ProgressStage stage(progress, "listing transcript folders", static_cast<int64_t>(dirs.size()));
  for (const std::string& dir : dirs) {
    stage.Advance();
    for (const std::string& name : SortedEntries(dir)) {
      // Tested before ReadTranscriptInfo so that files of other kinds cost no size or time lookup.
      if (!name.ends_with(kTranscriptSuffix)) continue;
      if (auto file = ReadTranscriptInfo(JoinPath(dir, name))) files.push_back(std::move(*file));
    }
  }
  // Times are whole seconds, so ties are possible. A plain std::sort could order them arbitrarily,
  // while the stable one keeps the order in which they were collected.
  std::stable_sort(
      files.begin(), files.end(),
      [](const TranscriptFile& a, const TranscriptFile& b) { return a.modified < b.modified; });
  return files;
}

Json FilesJson(const std::vector<TranscriptFile>& files) {
  Json list = Json::List();
  for (const TranscriptFile& file : files) list.Push(file.ToJson());
  return list;
}

Json StringsJson(const std::vector<std::string>& texts) {
  Json list = Json::List();
  for (const std::string& text : texts) list.Push(text);
  return list;
}

Status RecordDone(Store& store, std::ostream& out, bool json) {
  // One clock reading serves both the meta row and the event, so the two carry the same time.
  int64_t now = store.env.Now();
  {
    // The block bounds the transaction. A failing step returns before Commit, so neither write is
    // kept, and the count below runs once both are in place.
    ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
    TRY(setMetaInt(store, kMetaKey, now));
    TRY(store.db.Run(
        "INSERT INTO events(project,ts,scope,kind,actor,summary,ref) VALUES(?,?,?,?,?,?,?)",
        store.env.project, now, "global", "session", "claude",
        "bootstrapped the kestrin from past session transcripts", ""));
    TRY(tx.Commit());
  }
  // Every label's memories: the question is how full this database is.
  ASSIGN_OR_RETURN(int64_t memories, count(store, "SELECT COUNT(*) FROM memories"));
  return Out(out, json, fmt::format("bootstrap recorded; the kestrin holds {} memories", memories),
             Json::Object().Set("memories", memories), store.env.Now());
}

// Expects `recorded` to be a real time, which Bootstrap has checked. The files appear in the JSON
// form only; the text gives just the date and how to run the pass again.
Status ShowAlreadyDone(const CallContext& ctx, std::ostream& out, const BootstrapArgs& args,
                       std::string text, int64_t recorded,
                       const std::vector<TranscriptFile>& files) {
  text += fmt::format(
      "\nAlready bootstrapped on {}. Re-run with --again to go through the transcripts once more "
      "(existing memories are kept: same scope+title refines rather than duplicates).",
      ISO(recorded));
  Json value = Json::Object().Set("bootstrapped_at", recorded).Set("files", FilesJson(files));
  return Out(out, args.json, text, value, ctx.Now());
}

Status ShowNothingFound(const Store& store, std::ostream& out, const BootstrapArgs& args,
                        std::string text, const std::vector<std::string>& dirs) {
  // Tells two cases apart: no folder matched the project, so the parent directory is named, or
  // folders matched but held no readable transcript, so those folders are named.
  std::string looked = dirs.empty() ? JoinPath(agentConfigDir(store.env.Ctx()), "projects") +
                                          "/ (no matching directory)"
                                    : Join(dirs, ", ");
  text += fmt::format(
      "\nNo session transcripts found for {}.\nLooked in: {}\n\nNothing to seed from. Start "
      "storing as you work.",
      store.env.ProjectRoot(), looked);
  return Out(out, args.json, text, Json::Object().Set("files", Json::List()), store.env.Now());
}

// The summary line, the newest `listed` transcripts oldest first, and a
// line counting the older ones left out.
std::string TranscriptListing(const std::vector<TranscriptFile>& files, int64_t total_bytes, int64_t listed) {
  // `files` must not be empty, because front and back are undefined on an empty vector; Bootstrap
  // turns that case away first. Count, size and date range cover all the files, including those
  // left out of the lines below.
  std::string text = fmt::format("{} transcripts, {}KB, {} to {}", files.size(), total_bytes / kKiB,
                                 Day(files.front().modified), Day(files.back().modified));
  size_t shown = std::min(files.size(), static_cast<size_t>(listed));
  // The files are sorted oldest first, so the newest are at the end: with 20 files and `listed`
  // 12, `first` is 8, entries 8 to 19 are printed and 8 are reported as older.
  size_t first = files.size() - shown;
  for (size_t i = first; i < files.size(); ++i) {
    // The division drops the remainder, so a transcript under 1024 bytes shows as 0KB.
    text += fmt::format("\n  {}  {:6d}KB  {}", Day(files[i].modified), files[i].bytes / kKiB,
                        files[i].path);
  }
  if (first > 0) text += fmt::format("\n  ... and {} older (--json lists them all)", first);
  return text;
}

Status ShowListing(const CallContext& ctx, std::ostream& out, const BootstrapArgs& args,
                   std::string text, int64_t recorded, const std::vector<std::string>& dirs,
                   const std::vector<TranscriptFile>& files) {
  int64_t total_bytes = 0;
  for (const TranscriptFile& file : files) total_bytes += file.bytes;
  // Keeps the value at 1 or more, which TranscriptListing needs: cast to size_t, a negative number
  // would become huge and list everything.
  int64_t listed = args.n < 1 ? kDefaultListed : args.n;

  text += "\n" + TranscriptListing(files, total_bytes, listed);
  for (std::string_view line : kBootstrapInstructions) {
    text += "\n";
    text += line;
  }

  // The JSON form holds every file whatever args.n says, and `bootstrapped_at` is null when no
  // pass has been recorded.
  Json value = Json::Object()
                   .Set("files", FilesJson(files))
                   .Set("count", static_cast<int64_t>(files.size()))
                   .Set("bytes", total_bytes)
                   .Set("dirs", StringsJson(dirs))
                   .Set("bootstrapped_at", WasRecorded(recorded) ? Json(recorded) : Json());
  return Out(out, args.json, text, value, ctx.Now());
}

}  // namespace

Json TranscriptFile::ToJson() const {
  return Json::Record().Add("path", path).Add("bytes", bytes).Add("modified", modified);
}

// Claude Code derives the folder name from the project path by replacing
// each UTF-16 code unit that is not an ASCII letter or digit, so a character
// beyond the Basic Multilingual Plane (a surrogate pair) becomes two hyphens.
std::string agentFolderName(std::string_view root) {
  std::string name;
  // Enough for valid UTF-8, since a replacement is no longer than what it replaces: two hyphens
  // stand for a character of four bytes.
  name.reserve(root.size());
  for (size_t pos = 0; pos < root.size();) {
    // NextRune moves `pos` past the character it returns, which is why the loop has no step of its
    // own.
    char32_t rune = NextRune(root, pos);
    if (IsAsciiAlnum(rune)) {
      name += static_cast<char>(rune);
    } else {
      name += rune > 0xFFFF ? "--" : "-";
    }
  }
  return name;
}

std::string agentConfigDir(const CallContext& ctx) { return claudeConfigDir(ctx); }

std::vector<std::string> transcriptDirs(const Store& store) {
  std::string projects = JoinPath(agentConfigDir(store.env.Ctx()), "projects");
  std::string root = store.env.ProjectRoot();
  std::string exact = agentFolderName(root);
  // The agent's naming has changed over time and differs by platform; a
  // folder ending in the project's own name catches the other spellings,
  // at the price of also finding another project of the same name.
  std::string suffix = "-" + LowerSimple(BaseName(root));

  std::vector<std::string> dirs;
  for (const std::string& name : SortedEntries(projects)) {
    // The exact name is compared with case, the suffix without. For "/work/shop" these are
    // "-work-shop" and "-shop", so "C--work-Shop" is accepted as well, and so is "-old-shop" from
    // another project.
    if (name != exact && !LowerSimple(name).ends_with(suffix)) continue;
    std::string path = JoinPath(projects, name);
    // Asked last, so the file system is queried only for names that match.
    if (IsDirectory(path)) dirs.push_back(std::move(path));
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

// For callers that need just the files. Bootstrap lists for itself because it also needs the
// directories and reports progress.
std::vector<TranscriptFile> transcriptFiles(const Store& store) {
  return TranscriptsIn(transcriptDirs(store));
}

Status Bootstrap(Store& store, std::ostream& out, const BootstrapArgs& args,
                 ProgressReporter* progress) {
  // Comes before any listing, so finishing a pass does not depend on the transcripts still being
  // there.
  if (args.done) return RecordDone(store, out, args.json);

  int64_t recorded = metaInt(store, kMetaKey);
  std::vector<std::string> dirs = transcriptDirs(store);
  // One listing of the directories serves both, so the two agree.
  std::vector<TranscriptFile> files = TranscriptsIn(dirs, progress);
  std::string text = BootstrapBanner(store.env.project);

  // Tested before the empty case, so a recorded pass is reported even when its transcripts have
  // since been removed.
  if (WasRecorded(recorded) && !args.again)
    return ShowAlreadyDone(store.env.Ctx(), out, args, text, recorded, files);
  // ShowListing relies on this return, because its summary reads the first and last file.
  if (files.empty()) return ShowNothingFound(store, out, args, text, dirs);
  return ShowListing(store.env.Ctx(), out, args, text, recorded, dirs, files);
}

}  // namespace dovrel
