// Files read on a caller's behalf: a FIFO, a device or an endless source is
// refused promptly, never read without end or waited on for ever.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exchange_support.h"

namespace dovrel::testkit {
namespace {

class BoundedReads : public ExchangeStore {
 protected:
  // Runs dovrel under a deadline far above what a refusal takes: a command
  // that blocks or reads without end is killed, and `timeout` exits 124.
  RunResult RunWithDeadline(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {"timeout", "-s", "KILL", "20", "dovrel"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv,
                      {{"KESTRIN_HOME", home()},
                       {"KESTRIN_PROJECT", "proj"},
                       {"KESTRIN_GLOBAL_DB", spine()}},
                      input);
  }
};

TEST_F(BoundedReads, SourcesThatAreNotRegularFilesAreRefusedAtOnce) {
  Remember({"--title", "Existing"});
  const std::string fifo = root() + "/pipe.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = root() + "/dump.json";
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"import", "/dev/zero"}, "/dev/zero is not a regular file (it is a character device)"},
      {{"import", link}, link + " is not a regular file (it is a character device)"},
      {{"import", fifo}, fifo + " is not a regular file (it is a FIFO)"},
      {{"absorb", fifo, "--project", "other"}, fifo + " is not a regular file (it is a FIFO)"},
      {{"remember", "t1", "--body-file", "/dev/zero"},
       "--body-file /dev/zero: /dev/zero is not a regular file (it is a character device)"},
      {{"remember", "t2", "--body-file", fifo},
       "--body-file " + fifo + ": " + fifo + " is not a regular file (it is a FIFO)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    ExpectRefusedUnchanged(db(), [&] { return RunWithDeadline(c.args); },
                           c.message + "; refusing to read it");
  }
}

TEST_F(BoundedReads, BodyOnStandardInputIsCapped) {
  Remember({"--title", "Existing"});
  const std::string big((16 << 20) + 1, 'x');
  ExpectRefusedUnchanged(
      db(), [&] { return RunWithDeadline({"remember", "Big", "--body", "-"}, big); },
      "standard input holds more than 16777216 bytes, the most this reads; refusing it");
}

}  // namespace
}  // namespace dovrel::testkit
