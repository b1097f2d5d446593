// Shared test fixtures: temporary directories, a sealed environment, and a
// runner for the built dovrel binary.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"

namespace dovrel::testkit {

// This process's context (the sandbox's variables, the working directory,
// the wall clock) with its warnings collected in `*warnings`, which must
// outlive it: the world a unit test runs store code in.
CallContext TestContext(std::string* warnings);
// This process's context as the test main left it (the sandbox's variables),
// warnings on standard error; made once, lives as long as the process.
const CallContext& SandboxContext();

// A fresh directory under /tmp, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs dovrel with `args` in this process, through the same entry as the
// program's main: the invocation's environment is this process's (already
// sealed away from the real home by the test main) with `env` applied on
// top (a value of nullopt removes the variable), its standard input
// `stdin_text`, its directory `cwd` (when not empty), and its output and
// warnings captured. The status is what the program would exit with.
// `mcp --http`, which only a process of its own can serve, runs as
// RunDovrelProcess.
RunResult RunDovrel(const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env = {},
                    const std::string& stdin_text = "", const std::string& cwd = "");

// The same through the built binary, in a process of its own: for what
// only a process shows (its exit status and streams, linking, signals).
RunResult RunDovrelProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env = {},
                           const std::string& stdin_text = "", const std::string& cwd = "");

// As RunDovrel, with a new pseudo-terminal as the child's standard input,
// output and error, as a person at a terminal runs it. `out` holds what the
// terminal showed (standard output and error together, line ends as "\n");
// `err` stays empty.
RunResult RunDovrelOnTerminal(const std::vector<std::string>& args,
                              const std::map<std::string, std::optional<std::string>>& env = {});

// Runs `argv` (argv[0] looked up on the PATH, no shell) the way RunDovrel
// runs the binary: `env` applied on top of this process's environment,
// `stdin_text` on its input, in `cwd` when not empty.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::map<std::string, std::optional<std::string>>& env = {},
                     const std::string& stdin_text = "", const std::string& cwd = "");

// Runs a hook command line the way the agent runs it: through `sh -c`, from
// "/", with CLAUDE_PROJECT_DIR set to `project_dir`, KESTRIN_HOME unset,
// `dovrel` found on the PATH (it names the built binary) and `payload` on
// its input.
RunResult RunAsAgent(const std::string& command, const std::string& project_dir,
                     const std::string& payload);

// This process's environment with `overrides` applied (nullopt removes a
// variable), as NAME=value texts for a child process.
std::vector<std::string> ChildEnvironment(
    const std::map<std::string, std::optional<std::string>>& overrides);
// Pointers to the texts, ending in nullptr, for exec-style calls. The texts
// must outlive the result.
std::vector<char*> CStrings(std::vector<std::string>& texts);

// Writes `content` to `path`, creating or truncating it.
void WriteFile(const std::string& path, const std::string& content);
// The content of `path` ("" when missing).
std::string Slurp(const std::string& path);

// Runs `sql` in the sqlite3 shell on `db` and returns its standard output.
std::string Sqlite(const std::string& db, const std::string& sql);

// Runs a command line that must be refused and checks that it fails with
// exactly `message` on standard error, prints nothing on standard output,
// and leaves the database at `db` (a project store or the spine) as it was. The store is compared
// as a full
// `.dump` (schema, every row of every table, the full-text index's own
// tables, the id counters): unlike the file's bytes, that does not depend
// on page layout or on when the write-ahead log is folded back.
void ExpectRefusedUnchanged(const std::string& db, const std::function<RunResult()>& run,
                            const std::string& message);

// The wall clock in whole seconds, as the program reads it. (glibc's time()
// reads a coarse clock that can trail it by a few milliseconds, enough to
// put a stamp the program just wrote "in the future".)
int64_t WallSeconds();

// The rule of equals signs that frames the brief's and bootstrap's headings.
inline const std::string kRule(72, '=');

// One day in seconds.
inline constexpr int64_t kDay = 86400;

// `words` joined by single spaces.
std::string JoinWords(const std::vector<std::string>& words);
// `ts` as local time in strftime `format`.
std::string LocalTime(int64_t ts, const char* format);
// `ts` as "YYYY-MM-DD HH:MM", local time: how listings show a time.
std::string Iso(int64_t ts);
// The local midnight that starts the given day.
int64_t LocalMidnight(int year, int month, int day);
// The lines of `text`, without their line ends; a last line without one
// counts too.
std::vector<std::string> Lines(const std::string& text);
// The permission bits of `path`, or 0 when it is missing.
unsigned ModeOf(const std::string& path);

// The keys of a JSON object, in the document's order.
template <class JsonObject>
std::vector<std::string> KeysOf(const JsonObject& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The JSON the agent sends the prompt hook for `prompt`, in session "s1".
std::string Payload(const std::string& prompt);

// The sealed directories set up for the whole test process: HOME,
// CLAUDE_CONFIG_DIR and KESTRIN_HOME point inside it, TZ is fixed, and its
// bin/, first on PATH, holds `dovrel`: the built program under test.
const std::string& SandboxRoot();

}  // namespace dovrel::testkit
