// Seeding a new kestrin from the agent's own past sessions. The agent keeps
// one transcript file per session under <config dir>/projects/<folder>/;
// `bootstrap` finds this project's folders, lists the transcripts and hands
// the agent fixed instructions for distilling them into memories. The
// program itself only reads directory listings (names, sizes, times), never
// a transcript's content.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/progress.h"
#include "store/store.h"

namespace dovrel {

struct BootstrapArgs {
  bool done = false;   // record that the pass is finished
  bool again = false;  // show the listing even after a recorded pass
  int64_t n = 12;      // how many of the newest transcripts to list; below 1 means 12
  bool json = false;
};

// One transcript file of the agent.
struct TranscriptFile {
  std::string path;  // full path
  int64_t bytes = 0;
  int64_t modified = 0;  // Unix seconds

  // The record {"path", "bytes", "modified"}, in that order.
  Json ToJson() const;
};

// The name the agent gives the transcript folder of the project at the
// absolute path `root`: every character that is not an ASCII letter or
// digit becomes "-" ("/work/my.app" -> "-work-my-app").
std::string agentFolderName(std::string_view root);

// The agent's configuration directory: CLAUDE_CONFIG_DIR, else ~/.claude.
std::string agentConfigDir(const CallContext& ctx);

// The full paths of the subdirectories of <config dir>/projects that hold
// this project's transcripts, in ascending byte order: the one named
// exactly agentFolderName(ProjectRoot()), and every one whose lower-cased
// name ends in "-" + the lower-cased last element of the project root. An
// unreadable projects directory gives none.
std::vector<std::string> transcriptDirs(const Store& store);

// Every "*.jsonl" file (case-sensitive) in the transcriptDirs whose size and
// modification time can be read, oldest first (ties keep directory order,
// then name order). Unreadable directories and files are skipped.
std::vector<TranscriptFile> transcriptFiles(const Store& store);

// With args.done: stores now as the "bootstrapped_at" meta row, appends one
// "session" event saying so, and prints the number of memories in the
// database. Returns the database error of any of these steps (the meta row
// and the event are written together or not at all).
// Without it: prints the bootstrap banner and then either the recorded
// pass (when there is one and args.again is off), the places looked in when
// there are no transcripts, or the newest args.n transcripts followed by
// the seeding instructions. Returns only the output's write error.
// `progress` (nullptr: none) follows the transcript folders being listed.
Status Bootstrap(Store& store, std::ostream& out, const BootstrapArgs& args,
                 ProgressReporter* progress = nullptr);

}  // namespace dovrel
