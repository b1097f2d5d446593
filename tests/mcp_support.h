// Fixtures for the MCP server tests: a scoped environment variable, a small
// HTTP/1.1 client for 127.0.0.1, and child processes (a server left running,
// or a program run to its end).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mcp/server.h"

namespace dovrel::testkit {

using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// Sets (or, with nullopt, removes) an environment variable of the test
// process and restores it on destruction. Only for set-up before threads
// start; the server itself never changes its environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A tool-call entry of a simpler shape, for fakes: the argument words, the
// output and the project label of the call.
using FakeRun =
    std::function<Status(std::span<const std::string> args, std::ostream& out, std::string_view)>;
// The entry that hands each call's words, output and project to `fake`.
RunCommandFn FakeEntry(FakeRun fake);

// Two requests every transport test sends.
inline const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
inline const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;                              // 0 when no answer came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Sends one request on a fresh connection to 127.0.0.1:`port` (with
// "Connection: close") and reads the whole answer.
HttpReply HttpCall(int port, const std::string& method, const std::string& path,
                   const HeaderList& headers = {}, const std::string& body = "");

// A connection to 127.0.0.1:`port` that the test writes raw bytes to and
// holds open as long as it likes; closed on destruction. `seconds` bounds
// every send and receive: a fail-safe against a hung server, not a
// measurement.
class RawConnection {
 public:
  explicit RawConnection(int port, int seconds = 60);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all of `bytes`; false when the server stopped reading or closed
  // (it may have answered first).
  bool Send(std::string_view bytes);
  // Reads until the server closes the connection or the time bound passes,
  // and parses what came (status 0 when no answer did).
  HttpReply ReadReply();

 private:
  int fd_ = -1;
};

// A child process whose standard error is read by the test; sent SIGTERM
// and waited for on destruction. Standard output goes to /dev/null.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const EnvOverrides& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard error until a line holding `needle` arrives and returns
  // that line; "" when the process ends or `seconds` pass first.
  std::string AwaitStderrLine(const std::string& needle, int seconds = 30);
  // Everything read from standard error so far.
  const std::string& stderr_text() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
};

struct Finished {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string output;  // standard output and standard error, interleaved
};

// Runs `argv` (argv[0] searched on PATH) to its end in `cwd` (when not
// empty), with this process's environment and `env` on top.
Finished RunToEnd(const std::vector<std::string>& argv, const EnvOverrides& env = {},
                  const std::string& cwd = "");

// The port of "http://127.0.0.1:<port>/mcp" in a start line, or 0.
int PortOfStartLine(const std::string& line);

// Whether `program` is found on PATH.
bool OnPath(const std::string& program);

}  // namespace dovrel::testkit
