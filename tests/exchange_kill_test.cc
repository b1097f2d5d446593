// A bulk write killed with SIGKILL at a random moment leaves the store
// intact and holding all of the operation or none of it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "exchange_support.h"

namespace dovrel::testkit {
namespace {

namespace fs = std::filesystem;

constexpr int kMemories = 800;
// Kills per operation: 21 in all.
constexpr int kRuns = 7;

class KilledMidway : public ExchangeStore {
 protected:
  // Starts dovrel with `args` as project "proj", its output discarded.
  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv_texts = {DOVREL_BINARY};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = ChildEnvironment(
        {{"KESTRIN_HOME", home()}, {"KESTRIN_PROJECT", "proj"}, {"KESTRIN_GLOBAL_DB", spine()}});
    std::vector<char*> argv = CStrings(argv_texts);
    std::vector<char*> envp = CStrings(env_texts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }

  // Yields `turns` times unless the child ends first; then kills it. True
  // when the kill landed while it still ran.
  static bool KillAfter(pid_t pid, int64_t turns) {
    int status = 0;
    for (int64_t i = 0; i < turns; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) return false;
      sched_yield();
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }

  // How many yields one full run of the command takes: the range the kill
  // points are drawn from.
  int64_t Turns(const std::vector<std::string>& args) {
    const pid_t pid = Start(args);
    int status = 0;
    int64_t turns = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
      sched_yield();
      ++turns;
    }
    return turns;
  }

  // Kills `args` at kRuns random points, each on a fresh copy of the store
  // saved in `saved`, and checks that the store then passes the integrity
  // check and `count` reads either `before` or `after`.
  void Torture(const std::string& saved, const std::vector<std::string>& args,
               const std::string& count, const std::string& before, const std::string& after) {
    Restore(saved);
    const int64_t turns = Turns(args);
    ASSERT_EQ(Query(count), after) << "a full run";
    std::mt19937_64 random(std::random_device{}());
    int landed = 0;
    for (int run = 0; run < kRuns; ++run) {
      Restore(saved);
      const int64_t at = std::uniform_int_distribution<int64_t>(0, turns)(random);
      landed += KillAfter(Start(args), at) ? 1 : 0;
      SCOPED_TRACE("killed after " + std::to_string(at) + " of " + std::to_string(turns));
      ASSERT_EQ(Query("PRAGMA integrity_check"), "ok");
      const std::string n = Query(count);
      EXPECT_TRUE(n == before || n == after) << n;
    }
    EXPECT_GT(landed, 0) << "no kill landed while the command ran";
  }

  void Save(const std::string& saved) {
    Query("PRAGMA wal_checkpoint(TRUNCATE)");
    fs::copy_file(db(), saved, fs::copy_options::overwrite_existing);
  }
  void Restore(const std::string& saved) {
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db() + suffix);
    fs::copy_file(saved, db(), fs::copy_options::overwrite_existing);
  }

  // A document of kMemories memories, chained by supersession, and events.
  std::string BigDocument() {
    std::string doc = R"({"schema_version": 12, "memories": [)";
    for (int i = 1; i <= kMemories; ++i) {
      doc += R"({"id": )" + std::to_string(i) + R"(, "title": "Memory number )" + std::to_string(i) +
             R"(", "body": "some body text to index", "mem_type": "state", "updated_at": 1)" +
             (i < kMemories ? R"(, "superseded_by": )" + std::to_string(i + 1) : "") + "},";
    }
    doc.back() = ']';
    doc += R"(, "events": [{"summary": "one"}, {"summary": "two"}]})";
    return Document(doc, "big.json");
  }
};

TEST_F(KilledMidway, ImportPruneAndAbsorbAreAllOrNothing) {
  Remember({"--title", "Already here"});
  const std::string saved = dir_ / "saved.db";
  Save(saved);
  const std::string doc = BigDocument();
  const std::string total = std::to_string(kMemories + 1);
  Torture(saved, {"import", doc, "--events"},
          "SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM events) FROM memories", "1/0",
          total + "/2");

  // Prune the imported ones (tier D, old) from the store that holds them.
  Restore(saved);
  ASSERT_EQ(Run({"import", doc}).status, 0);
  Save(saved);
  Torture(saved,
          {"prune", "--tier", "D", "--apply", "--yes", "--backup", root() + "/prune.json"},
          "SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM mem_history) FROM memories",
          total + "/0", "1/" + std::to_string(kMemories));

  // Absorb a source holding the same memories into an empty store.
  const std::string source = dir_ / "source.db";
  fs::copy_file(saved, source);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db() + suffix);
  Remember({"--title", "Already here"});
  Save(saved);
  Torture(saved, {"absorb", source, "--project", "proj"}, "SELECT COUNT(*) FROM memories", "1",
          total);
}

}  // namespace
}  // namespace dovrel::testkit
