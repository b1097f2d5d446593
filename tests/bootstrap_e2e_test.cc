// bootstrap as the agent meets it: the built binary, a temporary kestrin
// home, and a fake agent configuration directory whose projects/ folder
// holds transcripts of known sizes and modification times.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// 2025-03-01 14:05:09 in the tests' time zone (Europe/Athens, UTC+2).
constexpr int64_t kMarchFirst = 1740830709;
// 2025-03-03 13:06:40 there.
constexpr int64_t kMarchThird = 1741000000;
// 2025-03-05 23:00 UTC, already 2025-03-06 01:00 there.
constexpr int64_t kMarchSixthLocal = 1741215600;

// Opens the text listings and takes three lines, so the totals line has index 3 when output is
// split. The reply to --done comes without it.
const std::string kBanner = kRule + "\nPROJ KESTRIN — BOOTSTRAP\n" + kRule + "\n";

// Compared word for word as the end of a listing. It starts with an empty line, which is what
// separates it from the last transcript row.
const std::string kInstructions =
    "\n"
    "READ THESE, OLDEST FIRST, AND SEED THE KESTRIN.\n"
    "\n"
    "Each line is a JSON object. The ones that matter carry type 'user' or\n"
    "'assistant' and a 'message' with the content; 'timestamp' dates them. Tool\n"
    "calls and their output are noise for this purpose: what you want is what the\n"
    "user said and what was concluded.\n"
    "\n"
    "Store, as you read:\n"
    "  - decisions and why they were made          --type decision\n"
    "  - things that cost time to discover         --type gotcha\n"
    "  - how the system is wired, hosts, paths     --type infra / access\n"
    "  - hard rules and boundaries                 --type constraint / policy\n"
    "  - how the user wants to be worked with      kestrin prefer \"...\" --why \"...\"\n"
    "\n"
    "Rules for this pass:\n"
    "  - Distil. One durable fact per memory, in the words a future session would\n"
    "    search for. Never paste transcript text.\n"
    "  - Date it: --source \"session transcript\" --source-date YYYY-MM-DD from the\n"
    "    timestamp, so the kestrin knows how old the claim is.\n"
    "  - Confidence: --confidence confirmed only for what was verified in the\n"
    "    session. Everything discussed but not confirmed is --confidence assumed.\n"
    "  - Superseded by later sessions? Store the LATEST version and skip the old one,\n"
    "    or store both with --supersedes so the correction wins.\n"
    "  - Skip anything already true in the repo, in git history, or in CLAUDE.md.\n"
    "  - Aim for tens of memories, not hundreds. A bootstrap that dumps everything\n"
    "    produces a kestrin nobody trusts.\n"
    "\n"
    "When finished:  kestrin bootstrap --done\n";

// The agent's folder name for an ASCII path: every byte that is not a
// letter or a digit becomes "-".
std::string AgentFolder(std::string path) {
  // Works on its own copy, byte by byte: "/work/my.app" becomes "-work-my-app". The cast is needed
  // because std::isalnum is undefined for a negative char.
  for (char& c : path) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  return path;
}

// Splits at line feeds and drops whatever follows the last one: "a\nb" gives just "a". Empty lines
// are kept, so indexes match the printed lines.
std::vector<std::string> TerminatedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Gives each test an agent configuration directory and a project root inside the temporary
// directory. Nothing is created in them up front: a test that adds no transcript has no projects/
// folder either.
class BootstrapE2E : public StoreFixture {
 protected:
  // Puts "bootstrap" in front of the arguments, so a test that needs another command has to call
  // RunDovrel itself.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "bootstrap");
    return RunDovrel(args, Environment());
  }
  Json RunJson(std::vector<std::string> args) {
    args.push_back("--json");
    RunResult r = Run(args);
    // EXPECT and not ASSERT, which returns without a value and so cannot be used in a function
    // that returns one.
    EXPECT_EQ(r.status, 0) << r.err;
    // Parsing with exceptions off: output that is not JSON gives a discarded value, which the
    // callers' is_object checks report as an ordinary failure.
    return Json::parse(r.out, nullptr, false);
  }
  // Built afresh for every run, so a test may assign root_ first and the next command sees the new
  // value.
  std::map<std::string, std::optional<std::string>> Environment() const {
    return {
        {"KESTRIN_HOME", home()}, {"KESTRIN_PROJECT_ROOT", root_}, {"CLAUDE_CONFIG_DIR", config_}};
  }

  std::string projects() const { return config_ + "/projects"; }
  std::string Folder(const std::string& name) const { return projects() + "/" + name; }

  // Writes a transcript of `bytes` bytes into the agent's folder `folder`,
  // dated `modified`, and returns its path.
  std::string AddTranscript(const std::string& folder, const std::string& name, size_t bytes,
                            int64_t modified) {
    fs::create_directories(Folder(folder));
    std::string path = Folder(folder) + "/" + name;
    // The content is not even JSON. The listing is tested on sizes and times alone, so filler
    // bytes are enough.
    WriteFile(path, std::string(bytes, 'x'));
    // Must come after the write, which sets the modification time to now.
    SetModified(path, modified);
    return path;
  }
  static void SetModified(const std::string& path, int64_t modified) {
    // File times may count from another epoch than Unix time, so the seconds go through the system
    // clock and are then converted.
    auto when = std::chrono::sys_seconds(std::chrono::seconds(modified));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
  }
  // Keeps the order of the document, so a comparison checks the sorting as well as the set of
  // files.
  static std::vector<std::string> Paths(const Json& doc) {
    std::vector<std::string> paths;
    for (const Json& file : doc["files"]) paths.push_back(file["path"].get<std::string>());
    return paths;
  }
  // Unlike StoreFixture's, keeps the line feeds the shell prints.
  std::string Query(const std::string& sql) { return Sqlite(db(), sql); }

  // The dot matters: the agent's folder for this root ends in "-my-app", while the project's name
  // is "my.app". Tests of matching by name switch to "shop", where the two agree.
  std::string root_ = dir_ / "work/my.app";
  std::string config_ = dir_ / "claude";
};

using BootstrapListing = BootstrapE2E;
using BootstrapFolders = BootstrapE2E;
using BootstrapNothing = BootstrapE2E;
using BootstrapDone = BootstrapE2E;

// --- the listing ---

TEST_F(BootstrapListing, PrintsTheWholeTextWithSizesInWholeKiB) {
  std::string folder = AgentFolder(root_);
  // Names in another order than times: the listing goes by time.
  std::string a = AddTranscript(folder, "a.jsonl", 2048, kMarchThird);
  // 1234567 bytes are 1205.6 KiB and print as 1205KB: sizes are rounded down.
  std::string b = AddTranscript(folder, "b.jsonl", 1234567, kMarchSixthLocal);
  // One byte short of a KiB, so it shows as 0KB.
  std::string c = AddTranscript(folder, "c.jsonl", 1023, kMarchFirst);

  RunResult r = Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  // 1237638 bytes in all: 1208KB, though the rows add up to 1207KB.
  EXPECT_EQ(r.out, kBanner +
                       "3 transcripts, 1208KB, 2025-03-01 to 2025-03-06\n"
                       "  2025-03-01       0KB  " +
                       c +
                       "\n"
                       "  2025-03-03       2KB  " +
                       a +
                       "\n"
                       "  2025-03-06    1205KB  " +
                       b + "\n" + kInstructions);
}

TEST_F(BootstrapListing, JsonListsEveryTranscriptOldestFirst) {
  std::string folder = AgentFolder(root_);
  std::string late = AddTranscript(folder, "a.jsonl", 10, kMarchThird);
  std::string early = AddTranscript(folder, "b.jsonl", 1023, kMarchFirst);

  Json doc = RunJson({});
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> keys;
  // Json is the ordered variant, so the keys come in the order they were printed, not sorted by
  // the parser.
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bootstrapped_at", "bytes", "count", "dirs", "files",
                                            "now", "now_epoch"}));
  // The key is present but null as long as no pass has been recorded.
  EXPECT_TRUE(doc["bootstrapped_at"].is_null());
  // Exact bytes, 1023 + 10, where the text form gives whole KiB.
  EXPECT_EQ(doc["bytes"], 1033);
  EXPECT_EQ(doc["count"], 2);
  EXPECT_EQ(doc["dirs"], Json::array({Folder(folder)}));
  // Each file is a record: path, bytes, modified, in that order.
  EXPECT_EQ(doc["files"].dump(),
            Json::array({
                            {{"path", early}, {"bytes", 1023}, {"modified", kMarchFirst}},
                            {{"path", late}, {"bytes", 10}, {"modified", kMarchThird}},
                        })
                .dump());
}

TEST_F(BootstrapListing, ListsTheNewestNAndCountsTheRest) {
  std::string folder = AgentFolder(root_);
  std::vector<std::string> oldest_first;
  for (int i = 0; i < 20; ++i) {
    // The newest gets the smallest name, so name order cannot pass for time order.
    std::string name = fmt::format("s{:02}.jsonl", 19 - i);
    // File i is dated i days after 1 March: s19 is the oldest, on the 1st, and s00 the newest, on
    // the 20th.
    oldest_first.push_back(AddTranscript(folder, name, 100, kMarchFirst + i * kDay));
  }
  // Without --n, and for zero or a negative number, 12 are listed. 25 is more than there are and
  // lists all 20.
  struct Case {
    std::vector<std::string> flags;
    int listed;
  } cases[] = {{{"--n", "5"}, 5},   {{}, 12},           {{"--n", "0"}, 12}, {{"--n", "-3"}, 12},
               {{"--n", "20"}, 20}, {{"--n", "25"}, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    RunResult r = Run(c.flags);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = TerminatedLines(r.out);
    // Stops here if the output is too short, since the highest index read below is 4 + listed.
    ASSERT_GT(lines.size(), 4u + c.listed);
    // The totals cover all 20 files however few are listed: 2000 bytes, rounded down to 1KB, and
    // the full range of dates.
    EXPECT_EQ(lines[3], "20 transcripts, 1KB, 2025-03-01 to 2025-03-20");
    for (int k = 0; k < c.listed; ++k) {
      // The newest are picked but still printed oldest first. With 5 listed, the first row is i =
      // 15, which is s04 of 16 March.
      int i = 20 - c.listed + k;
      EXPECT_EQ(lines[4 + k], fmt::format("  2025-03-{:02}       0KB  {}", 1 + i, oldest_first[i]));
    }
    std::string after = lines[4 + c.listed];
    if (c.listed < 20) {
      EXPECT_EQ(after, fmt::format("  ... and {} older (--json lists them all)", 20 - c.listed));
    } else {
      EXPECT_EQ(after, "");  // straight on to the instructions
    }
  }

  // The limit is for the text only; the JSON holds all 20 files.
  Json doc = RunJson({"--n", "5"});
  EXPECT_EQ(doc["count"], 20);
  EXPECT_EQ(Paths(doc), oldest_first);
}

TEST_F(BootstrapListing, OnlyJsonlFilesCount) {
  std::string folder = AgentFolder(root_);
  std::string kept = AddTranscript(folder, "session.jsonl", 10, kMarchFirst);
  // From here on, names that come close: the extension in upper case, not at the end, cut short,
  // or without its dot. The last is a directory with a fitting name.
  AddTranscript(folder, "upper.JSONL", 10, kMarchFirst);
  AddTranscript(folder, "backup.jsonl.bak", 10, kMarchFirst);
  AddTranscript(folder, "plain.json", 10, kMarchFirst);
  AddTranscript(folder, "jsonl", 10, kMarchFirst);
  fs::create_directories(Folder(folder) + "/subagents.jsonl");

  Json doc = RunJson({});
  EXPECT_EQ(doc["count"], 1);
  EXPECT_EQ(Paths(doc), std::vector<std::string>{kept});
}

// The output holds no current time, so the two runs can be compared whole.
TEST_F(BootstrapListing, PositionalWordsAreIgnored) {
  AddTranscript(AgentFolder(root_), "a.jsonl", 10, kMarchFirst);
  RunResult plain = Run({});
  RunResult worded = Run({"please", "seed", "it"});
  ASSERT_EQ(worded.status, 0) << worded.err;
  EXPECT_EQ(worded.out, plain.out);
}

// --- which folders are the project's ---

TEST_F(BootstrapFolders, TheExactFolderIsTheWholePathWithEveryOtherCharacterAHyphen) {
  std::string exact = AgentFolder(root_);
  // Guards the helper: if the dot had survived in the folder name, the cases below would test
  // something else.
  ASSERT_NE(exact.find("-work-my-app"), std::string::npos);  // the dot is a hyphen too
  std::string upper = exact;
  // The same folder name in upper case, to show that the match on the whole path respects case.
  // This needs a file system that tells the two names apart.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  AddTranscript(exact, "found.jsonl", 10, kMarchFirst);
  // Neither matches exactly, and neither ends in "-my.app".
  AddTranscript(upper, "wrong-case.jsonl", 10, kMarchFirst);
  // Ends in the project name with its dot turned into a hyphen. That is not enough: the match by
  // ending uses the name as it is.
  AddTranscript("-elsewhere-my-app", "other-path.jsonl", 10, kMarchFirst);
  // Ends in "-my.app", but is a plain file, not a folder.
  fs::create_directories(projects());
  // Only the type of this entry rules it out, as its name does fit.
  WriteFile(Folder("x-my.app"), "");

  Json doc = RunJson({});
  EXPECT_EQ(doc["dirs"], Json::array({Folder(exact)}));
  EXPECT_EQ(Paths(doc), std::vector<std::string>{Folder(exact) + "/found.jsonl"});
}

TEST_F(BootstrapFolders, AFolderEndingInTheProjectNameMatchesInAnyCase) {
  // A name of letters only, so the ending to look for is "-shop" in whatever case.
  root_ = dir_ / "work/shop";
  AddTranscript("Other-SHOP", "a.jsonl", 10, kMarchFirst);
  AddTranscript("-srv-old-shop", "b.jsonl", 10, kMarchThird);
  // Fits both rules, as the exact folder and by its ending, and must still be listed only once.
  AddTranscript(AgentFolder(root_), "c.jsonl", 10, kMarchSixthLocal);
  // Three near misses: the name continues as a longer word, is followed by a suffix, or has no
  // hyphen before it.
  AddTranscript("-work-shopping", "no1.jsonl", 10, kMarchFirst);
  AddTranscript("-work-shop-v2", "no2.jsonl", 10, kMarchFirst);
  AddTranscript("workshop", "no3.jsonl", 10, kMarchFirst);

  Json doc = RunJson({});
  // Byte order: "-" sorts before letters, upper case before lower.
  std::vector<std::string> dirs = {Folder("-srv-old-shop"), Folder(AgentFolder(root_)),
                                   Folder("Other-SHOP")};
  // Where the exact folder sorts depends on the path of the temporary directory, so the expected
  // order is computed.
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(doc["dirs"], Json(dirs));
  // The files go by time across the folders, so "Other-SHOP", which sorts after "-srv-old-shop",
  // still comes first here.
  EXPECT_EQ(Paths(doc), (std::vector<std::string>{Folder("Other-SHOP") + "/a.jsonl",
                                                  Folder("-srv-old-shop") + "/b.jsonl",
                                                  Folder(AgentFolder(root_)) + "/c.jsonl"}));
}

TEST_F(BootstrapFolders, TranscriptsOfSeveralFoldersInterleaveByTime) {
  root_ = dir_ / "work/shop";
  AddTranscript("a-shop", "x.jsonl", 10, kMarchThird);
  // The two files of b-shop lie on either side of the one in a-shop, so a listing grouped by
  // folder would fail.
  AddTranscript("b-shop", "y.jsonl", 10, kMarchFirst);
  AddTranscript("b-shop", "z.jsonl", 10, kMarchSixthLocal);

  Json doc = RunJson({});
  EXPECT_EQ(Paths(doc),
            (std::vector<std::string>{Folder("b-shop") + "/y.jsonl", Folder("a-shop") + "/x.jsonl",
                                      Folder("b-shop") + "/z.jsonl"}));
}

// --- nothing to seed from ---

TEST_F(BootstrapNothing, NoProjectsFolderNamesThePlaceLookedIn) {
  // The configuration directory exists but has no projects/ folder, which is reported as a normal
  // outcome with status 0.
  fs::create_directories(config_);
  RunResult r = Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kBanner + "No session transcripts found for " + root_ +
                       ".\n"
                       "Looked in: " +
                       config_ +
                       "/projects/ (no matching directory)\n"
                       "\n"
                       "Nothing to seed from. Start storing as you work.\n");

  Json doc = RunJson({});
  ASSERT_TRUE(doc.is_object());
  // With no files and no recorded pass, the keys for totals, folders and the recorded time are
  // left out.
  EXPECT_EQ(doc.size(), 3u);  // files, now, now_epoch
  EXPECT_EQ(doc["files"], Json::array());
}

TEST_F(BootstrapNothing, MatchingFoldersWithoutTranscriptsAreListed) {
  root_ = dir_ / "work/shop";
  // This folder matches but holds no .jsonl file, and the next is empty. The third has a
  // transcript but does not match, so it must not be named.
  AddTranscript("a-shop", "notes.txt", 10, kMarchFirst);
  fs::create_directories(Folder("b-Shop"));
  AddTranscript("elsewhere", "a.jsonl", 10, kMarchFirst);

  RunResult r = Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  // The folders that were searched are named, unlike the "no matching directory" case, so a reader
  // can tell the two apart.
  EXPECT_EQ(r.out, kBanner + "No session transcripts found for " + root_ +
                       ".\nLooked in: " + Folder("a-shop") + ", " + Folder("b-Shop") +
                       "\n\nNothing to seed from. Start storing as you work.\n");
}

// --- recording the pass ---

TEST_F(BootstrapDone, RecordsTheTimeAndAnEventAndCountsEveryMemory) {
  // The count covers every project label in the database.
  int n = 0;
  for (const char* label : {"proj", "proj", "other"}) {
    auto env = Environment();
    // The label differs from run to run while the home, and with it the database, stays the same.
    // The numbered titles keep the three memories distinct, as an equal scope and title would
    // refine the earlier one.
    env["KESTRIN_PROJECT"] = label;
    RunResult r =
        RunDovrel({"remember", "--title", fmt::format("fact {}", ++n), "--body", "b"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The command reads the clock itself, so its time can only be bounded by readings before and
  // after.
  int64_t before = WallSeconds();
  RunResult r = Run({"--done"});
  int64_t after = WallSeconds();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bootstrap recorded; the kestrin holds 3 memories\n");

  int64_t recorded = std::stoll(Query("SELECT v FROM meta WHERE k='bootstrapped_at';"));
  EXPECT_GE(recorded, before);
  EXPECT_LE(recorded, after);
  // The event carries the very second kept in meta, not a second reading of the clock.
  EXPECT_EQ(Query("SELECT project, ts, scope, kind, actor, summary, ref FROM events;"),
            fmt::format("proj|{}|global|session|claude|bootstrapped the kestrin from past "
                        "session transcripts|\n",
                        recorded));

  // Recording again is allowed: it counts the same 3 memories and adds another event, hence 2
  // below.
  Json doc = RunJson({"--done"});
  EXPECT_EQ(doc["memories"], 3);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM events WHERE kind='session';"), "2\n");
}

TEST_F(BootstrapDone, LaterRunsSayWhenUntilAskedAgain) {
  std::string path = AddTranscript(AgentFolder(root_), "a.jsonl", 3000, kMarchFirst);
  ASSERT_EQ(Run({"--done"}).status, 0);
  // Replaces the time just recorded with a fixed one, so that the date in the message is known.
  Query("UPDATE meta SET v='" + std::to_string(kMarchThird) + "' WHERE k='bootstrapped_at';");

  RunResult r = Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  // The transcript is there but is not listed: after a recorded pass the text is just this notice.
  EXPECT_EQ(r.out, kBanner +
                       "Already bootstrapped on 2025-03-03 13:06. Re-run with --again to go "
                       "through the transcripts once more (existing memories are kept: same "
                       "scope+title refines rather than duplicates).\n");
  // The JSON still lists the files after a recorded pass, but without bytes, count and dirs.
  Json doc = RunJson({});
  EXPECT_EQ(doc["bootstrapped_at"], kMarchThird);
  EXPECT_EQ(Paths(doc), std::vector<std::string>{path});
  EXPECT_EQ(doc.size(), 4u);  // bootstrapped_at, files, now, now_epoch

  // --again brings back the full listing. 3000 bytes print as 2KB, and a single file gives a range
  // with the same day at both ends.
  RunResult again = Run({"--again"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, kBanner + "1 transcripts, 2KB, 2025-03-01 to 2025-03-01\n" +
                           "  2025-03-01       2KB  " + path + "\n" + kInstructions);
  Json again_doc = RunJson({"--again"});
  EXPECT_EQ(again_doc["bootstrapped_at"], kMarchThird);
  EXPECT_EQ(again_doc["count"], 1);
  // Looking again clears nothing.
  EXPECT_EQ(Query("SELECT v FROM meta WHERE k='bootstrapped_at';"),
            std::to_string(kMarchThird) + "\n");
}

TEST_F(BootstrapDone, WithNoTranscriptsTheRecordedPassStillShows) {
  ASSERT_EQ(Run({"--done"}).status, 0);
  Json doc = RunJson({});
  // The time is the real one here, so it is only checked to be a positive number; a null would
  // make get throw and fail the test.
  EXPECT_GE(doc["bootstrapped_at"].get<int64_t>(), 1);
  EXPECT_EQ(doc["files"], Json::array());

  // --again goes past the notice to the search, which then reports that there is nothing to find.
  RunResult again = Run({"--again"});
  EXPECT_NE(again.out.find("Looked in: " + config_ + "/projects/ (no matching directory)\n"),
            std::string::npos)
      << again.out;
}

}  // namespace
}  // namespace dovrel::testkit
