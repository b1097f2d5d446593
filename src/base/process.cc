#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/paths.h"

namespace dovrel {
namespace {

int64_t MillisLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? left.count() : 0;
}

// Reads the child's output until it closes the pipe or the deadline passes.
// Returns false at the deadline.
bool DrainUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buf[8192];
  for (;;) {
    int64_t left = MillisLeft(deadline);
    if (left == 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    out.append(buf, static_cast<size_t>(got));
  }
}

}  // namespace

// Where a program is looked for when the environment has no PATH, as the
// C library's exec functions do.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

ProcessResult RunProcess(const CallContext& ctx, const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit) {
  ProcessResult result;
  if (argv.empty()) return result;
  const std::string program =
      argv[0].find('/') != std::string::npos
          ? argv[0]
          : FindOnPath(argv[0], ctx.Var("PATH").value_or(std::string(kDefaultPath)));
  if (program.empty()) return result;
  std::vector<std::string> env_texts;
  env_texts.reserve(ctx.vars.size());
  for (const auto& [name, value] : ctx.vars) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env_texts.size() + 1);
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  Fd read_end(out_pipe[0]);
  Fd write_end(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end.Reset();
  if (rc != 0) return result;
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool finished = DrainUntil(read_end.get(), deadline, result.out);
  int status = 0;
  if (finished) {
    // Output closed; the child is exiting. Wait for it, but not past the limit.
    for (;;) {
      const pid_t waited = waitpid(pid, &status, WNOHANG);
      if (waited == pid) break;
      if (waited < 0 && errno == EINTR) continue;
      // Someone else reaped it (SIGCHLD ignored, say): its status is
      // unknown, and a child whose status is unknown did not succeed.
      if (waited < 0) return result;
      if (MillisLeft(deadline) == 0) {
        finished = false;
        break;
      }
      usleep(1000);
    }
  }
  if (!finished) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.timed_out = true;
    return result;
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace dovrel
