/*
 * Builds the world the tests run dovrel in, runs it, and gives back what it printed and its
 * status. A global test environment first points the process's variables at a temporary sandbox,
 * and each run starts from those variables with its own overrides merged on top. RunDovrel calls
 * the command table inside this process, while RunProgram and RunDovrelOnTerminal start a child
 * and collect its output through pipes or a pseudo-terminal. The remaining helpers prepare input
 * files, query a store through the sqlite3 shell and turn times or text into forms that tests
 * compare.
 */
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "base/context.h"
#include "cli/dispatch.h"

extern char** environ;

namespace dovrel::testkit {
namespace {

std::string MakeTempDir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in the string's own buffer, so `pattern` holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Points every variable that could lead to the real home directory at a
// private sandbox, before any test runs, and removes the sandbox after.
class SandboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = MakeTempDir("dovrel-sandbox-");
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/claude");
    std::filesystem::create_directories(root_ + "/proj/kestrin");
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("CLAUDE_CONFIG_DIR", (root_ + "/claude").c_str(), 1);
    setenv("KESTRIN_HOME", (root_ + "/proj/kestrin").c_str(), 1);
    setenv("TZ", "Europe/Athens", 1);
    // localtime_r need not read TZ again by itself, so the new zone is loaded here for LocalTime.
    tzset();
    // The program under test is the dovrel on the search path, as after an
    // install: the hooks call it by name, and init says so when it is not.
    std::filesystem::create_directories(root_ + "/bin");
    std::filesystem::create_symlink(DOVREL_BINARY, root_ + "/bin/dovrel");
    std::filesystem::create_symlink(DOVREL_BINARY, root_ + "/bin/kestrin");
    const char* path = getenv("PATH");
    setenv("PATH", (root_ + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    // Values inherited from the shell that started the tests would otherwise reach each run
    // through ChildEnvironment and lead it to another store or project.
    for (const char* name : {"KESTRIN_DB", "KESTRIN_PROJECT", "KESTRIN_GLOBAL_DB",
                             "KESTRIN_PROJECT_ROOT", "KESTRIN_MCP_TOKEN"}) {
      unsetenv(name);
    }
    Root() = root_;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A function-local static is built on first use, so it does not depend on the order in which
  // globals are initialized. It stays empty until SetUp has finished its work.
  static std::string& Root() {
    static std::string root;
    return root;
  }

 private:
  std::string root_;
};

// Registered while globals are initialized, so that it is in place before the tests start.
// GoogleTest takes ownership of the object and deletes it.
const auto* const kSandbox = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

// Feeds stdin and drains stdout and stderr together, so that neither side
// blocks on a full pipe.
void Pump(int in_fd, const std::string& input, int out_fd, int err_fd, RunResult& result) {
  size_t written = 0;
  // With nothing to send, closing at once lets a child that reads its input see the end of it.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int open_outputs = 2;
  char buf[65536];
  while (open_outputs > 0) {
    // Rebuilt on each round because a finished stream's descriptor becomes -1, which poll ignores.
    // The input comes last so that it can be left out by passing a count of 2.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int n = poll(fds, in_fd >= 0 ? 3 : 2, 30000);
    // Thirty seconds without an event, or an error from poll, ends the loop with whatever has been
    // collected so far.
    if (n <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN. It still has to be read, since the read
      // returning 0 is what counts the stream as finished.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        --open_outputs;
        if (i == 0)
          out_fd = -1;
        else
          err_fd = -1;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in_fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // A failed write means that the child no longer reads, so the rest of the input is dropped
      // and its output is still drained.
      if (put <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  // Both outputs can end before all the input is taken; a child still reading then needs this end
  // of input before it is waited for.
  if (in_fd >= 0) close(in_fd);
}

}  // namespace

// Going through a map gives each name exactly one entry, so an override replaces the inherited
// value instead of standing beside it. Entries are split at the first equals sign: "A=b=c" is the
// name A with the value "b=c". The result is sorted by name.
std::vector<std::string> ChildEnvironment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings' own buffers, and a short string keeps its characters inside
// the object. Growing or reordering `texts` afterwards therefore invalidates them, just as
// destroying it does.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

TempDir::TempDir() : path_(MakeTempDir("dovrel-test-")) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Payload(const std::string& prompt) {
  return nlohmann::json({{"prompt", prompt}, {"session_id", "s1"}}).dump();
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The formatted text must fit in 63 characters; beyond that strftime leaves the buffer's content
// unspecified.
std::string LocalTime(int64_t ts, const char* format) {
  const time_t t = static_cast<time_t>(ts);
  tm parts{};
  localtime_r(&t, &parts);
  char buf[64];
  strftime(buf, sizeof buf, format, &parts);
  return buf;
}

std::string Iso(int64_t ts) { return LocalTime(ts, "%Y-%m-%d %H:%M"); }

// struct tm counts years from 1900 and months from 0, so 2024, 3, 5 is stored as 124, 2, 5. The -1
// lets mktime work out whether summer time applies on that day; a fixed 0 would be an hour off in
// summer.
int64_t LocalMidnight(int year, int month, int day) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&parts));
}

// Empty lines in the middle are kept, but a final line feed adds none: "a\n\nb\n" gives "a", ""
// and "b", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type and keeps the setuid, setgid and sticky bits along with the nine
  // permission bits.
  return st.st_mode & 07777;
}

int64_t WallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

const std::string& SandboxRoot() { return SandboxEnvironment::Root(); }

const CallContext& SandboxContext() {
  static const CallContext ctx = ProcessContext();
  return ctx;
}

CallContext TestContext(std::string* warnings) {
  CallContext ctx = ProcessContext();
  ctx.warnings = WarningSink(warnings);
  return ctx;
}

RunResult RunProgram(const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env,
                     const std::string& stdin_text, const std::string& cwd) {
  std::vector<std::string> argv_texts = args;
  std::vector<std::string> env_texts = ChildEnvironment(env);
  std::vector<char*> argv = CStrings(argv_texts);
  std::vector<char*> envp = CStrings(env_texts);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
  // lose the flag and survive. If the child inherited the write end of its own input, it would
  // never see that input end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Takes effect in the child alone, so this process's directory stays as it was.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up the child's ends. While it held a write end of an output pipe, Pump
  // would never see that stream finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // posix_spawnp returns the error number itself, hence strerror(rc) and not errno. The status
  // keeps its initial -1.
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + strerror(rc);
    return result;
  }
  // Writing to a child that has already exited would otherwise kill the whole test process.
  // Ignored, the signal becomes a failed write that Pump handles. The setting stays in force after
  // this call.
  signal(SIGPIPE, SIG_IGN);
  Pump(in_pipe[1], stdin_text, out_pipe[0], err_pipe[0], result);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

RunResult RunDovrelOnTerminal(const std::vector<std::string>& args,
                              const std::map<std::string, std::optional<std::string>>& env) {
  // All strings and pointer arrays are built before the fork, which leaves the child nothing to do
  // but call execve or _exit. Allocating there could hang if another thread held the allocator's
  // lock at the fork.
  std::vector<std::string> argv_texts = {DOVREL_BINARY};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = ChildEnvironment(env);
  std::vector<char*> argv = CStrings(argv_texts);
  std::vector<char*> envp = CStrings(env_texts);

  RunResult result;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) {
    result.err = std::string("forkpty failed: ") + strerror(errno);
    return result;
  }
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    // Reached when execve fails. _exit skips the exit handlers and the buffered output copied from
    // the test process; 127 is the status a shell uses for a command it cannot find.
    _exit(127);
  }
  // The terminal reports EIO once the child has exited and its output is read.
  char buf[4096];
  for (;;) {
    const ssize_t got = read(terminal, buf, sizeof buf);
    if (got > 0) {
      result.out.append(buf, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(terminal);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // The terminal turns each "\n" into "\r\n" on output. This removes every carriage return,
  // including those the program wrote itself.
  std::erase(result.out, '\r');
  return result;
}

RunResult RunDovrelProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::string& stdin_text, const std::string& cwd) {
  std::vector<std::string> argv = {DOVREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, env, stdin_text, cwd);
}

namespace {

// Moves this process into `dir` (when not empty) for its life. Paths a
// command is given are opened relative to the process's directory, and the
// test process runs one command at a time.
class ScopedDirectory {
 public:
  explicit ScopedDirectory(const std::string& dir) {
    // The current directory belongs to the whole process, so runs without a `cwd` leave it alone,
    // and several threads may make such runs at once. The empty `saved_` tells the destructor that
    // there is nothing to restore.
    if (dir.empty()) return;
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  ~ScopedDirectory() {
    std::error_code ignored;
    if (!saved_.empty()) std::filesystem::current_path(saved_, ignored);
  }
  ScopedDirectory(const ScopedDirectory&) = delete;
  ScopedDirectory& operator=(const ScopedDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

// `mcp --http` replaces the process with the HTTP server program: only a
// process of its own can run it.
bool NeedsAProcess(const std::vector<std::string>& args) {
  // Both words are looked for anywhere in the arguments, and both are needed: "mcp" alone still
  // runs in this process.
  const bool mcp = std::find(args.begin(), args.end(), "mcp") != args.end();
  const bool http = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--http" || a == "-http" || a.starts_with("--http=") || a.starts_with("-http=");
  });
  return mcp && http;
}

}  // namespace

RunResult RunDovrel(const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env,
                    const std::string& stdin_text, const std::string& cwd) {
  if (NeedsAProcess(args)) return RunDovrelProcess(args, env, stdin_text, cwd);
  std::error_code ignored;
  Invocation inv;
  inv.args = args;
  // The variables go into the invocation's context; the process's real environment is not changed.
  // ChildEnvironment puts an equals sign in each entry, so `eq` is always found.
  for (const std::string& entry : ChildEnvironment(env)) {
    const size_t eq = entry.find('=');
    inv.ctx.vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  // Resolved before ScopedDirectory changes directory; afterwards a relative `cwd` would be
  // applied twice. Normalizing "/a/." leaves "/a/", so the next line drops the slash but keeps a
  // bare "/".
  inv.ctx.cwd = std::filesystem::absolute(cwd.empty() ? "." : cwd, ignored).lexically_normal();
  if (inv.ctx.cwd.size() > 1 && inv.ctx.cwd.back() == '/') inv.ctx.cwd.pop_back();
  std::string warnings;
  inv.ctx.warnings = WarningSink(&warnings);
  inv.ctx.program = std::filesystem::canonical(DOVREL_BINARY, ignored);
  std::ostringstream out;
  std::istringstream in(stdin_text);
  inv.out = &out;
  inv.in = &in;

  // Must stay alive until the command has returned. A `cwd` that does not exist throws here,
  // before anything runs.
  ScopedDirectory here(cwd);
  Status ran = runFor(Commands(), inv);
  RunResult result;
  result.out = std::move(out).str();
  result.err = std::move(warnings);
  result.status = ran ? 0 : 1;
  // The error goes after the warnings the command gave, so `err` reads in the order a terminal
  // would show them.
  if (!ran) result.err += ran.error().message() + "\n";
  return result;
}

RunResult RunAsAgent(const std::string& command, const std::string& project_dir,
                     const std::string& payload) {
  // The sandbox's own bin folder holds only `dovrel`, as an installed
  // binary would be found.
  const std::string bin = SandboxRoot() + "/bin";
  const char* path = std::getenv("PATH");
  // SetUp exports a KESTRIN_HOME. Unless it is removed, a hook command that failed to set its own
  // would quietly use the sandbox's store and the test would still pass.
  return RunProgram({"/bin/sh", "-c", command},
                    {{"KESTRIN_HOME", std::nullopt},
                     {"CLAUDE_PROJECT_DIR", project_dir},
                     {"PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")}},
                    payload, "/");
}

// The parent directory must already exist, since opening the stream does not create it. The
// content is flushed when the stream goes out of scope, so it can be read back on return.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string Sqlite(const std::string& db, const std::string& sql) {
  TempDir scratch;
  // Passing the SQL through a file means it needs no shell quoting. The path in `db` is put
  // between single quotes, so it must not contain one.
  WriteFile(scratch / "in.sql", sql);
  std::string command = "sqlite3 '" + db + "' < '" + scratch.path() + "/in.sql' > '" +
                        scratch.path() + "/out.txt' 2>&1";
  int rc = std::system(command.c_str());
  (void)rc;
  return Slurp(scratch / "out.txt");
}

void ExpectRefusedUnchanged(const std::string& db, const std::function<RunResult()>& run,
                            const std::string& message) {
  const std::string before = Sqlite(db, ".dump");
  // Without a real schema, two empty or failed dumps would compare equal and the check would prove
  // nothing. The assertion leaves this function only; the calling test goes on.
  ASSERT_NE(before.find("CREATE TABLE "), std::string::npos) << "no database yet";
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  // An exact match also rules out extra warnings, such as the notice about a newly created store.
  EXPECT_EQ(r.err, message + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Sqlite(db, ".dump"), before);
}

}  // namespace dovrel::testkit
