/*
 * Runs a shell command in its own process group and collects its standard output, within one time
 * limit that covers both reading and waiting for the exit. The environment is put together first,
 * then the shell is spawned with a pipe as its output. One loop reads until the output ends, the
 * time is up or the caller's stop flag is set; a second one reaps the shell, so that no zombie
 * stays behind.
 */
#include "engine/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

extern char** environ;

namespace engine {
namespace {

// An entry ending in '*' withholds every name that starts with the part before it: "AB_*" compares
// three characters and matches "AB_X". Other entries must match the whole name.
bool Withheld(const std::string& name, const std::vector<std::string>& withheld) {
  for (const std::string& w : withheld) {
    if (!w.empty() && w.back() == '*' ? name.compare(0, w.size() - 1, w, 0, w.size() - 1) == 0 : name == w)
      return true;
  }
  return false;
}

std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& extra,
                                     const std::vector<std::string>& withheld) {
  std::set<std::string> names;
  for (const auto& [name, value] : extra) names.insert(name);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
    // Dropping inherited names that `extra` sets keeps each of them from appearing twice. The
    // withheld list applies to inherited variables only, so `extra` can still set a withheld name.
    if (names.count(name) || Withheld(name, withheld)) continue;
    env.emplace_back(*e);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

TChildResult RunChild(const std::string& command, const std::vector<std::pair<std::string, std::string>>& environment,
                      int timeoutMs, const std::atomic<bool>* stop, const std::vector<std::string>& withheld) {
  TChildResult r;
  auto stopped = [stop] { return stop && stop->load(); };
  int pipeFds[2];
  // Close-on-exec: a helper started at the same time by another thread must not hold our pipe.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    r.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy on descriptor 1 does not inherit close-on-exec, so it survives into the shell while
  // both original pipe ends close. Standard error stays the caller's.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a timeout ends whatever it started as well;
  // the default signal handling, whatever ours ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGUSR1);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A spawned process inherits the calling thread's signal mask; the empty one keeps signals
  // blocked here from staying blocked in the helper.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::vector<std::string> env = Environment(environment, withheld);
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, which must stay unchanged until the spawn is
  // done.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While this process held a write end itself, the read below would never see the end of the
  // output.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    r.error = std::string("cannot start /bin/sh: ") + std::strerror(spawned);
    return r;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      r.timedOut = true;
      break;
    }
    if (stopped()) {
      r.stopped = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    // Waits in slices of at most 100 ms, so a stop request is noticed soon even when the helper
    // prints nothing.
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline is checked above
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer closed its end: the output is complete
    // Output beyond the limit is still read and thrown away, so the helper does not block on a
    // full pipe.
    const size_t room = kMaxChildOutput - r.output.size();
    if (static_cast<size_t>(n) > room) r.outputCut = true;
    r.output.append(buffer, std::min(static_cast<size_t>(n), room));
  }
  close(pipeFds[0]);
  bool killed = r.timedOut || r.stopped;
  // The negative number addresses the whole process group, which has the shell's pid as its id.
  if (killed) kill(-pid, SIGKILL);
  int status = 0;
  // The helper closed its output but may still run: it gets the rest of the time.
  for (;;) {
    // Once killed, the shell is waited for without a limit; before that, this only looks, about
    // every 10 ms.
    const pid_t done = waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline || stopped()) {
        (stopped() ? r.stopped : r.timedOut) = true;
        killed = true;
        kill(-pid, SIGKILL);
        continue;
      }
      usleep(10000);
    }
  }
  // A helper that was ended here leaves `ran` false and reports no exit status or signal.
  if (killed) return r;
  r.ran = true;
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace engine
