#include "engine/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "engine/posix/helper_leftovers.h"

extern char** environ;

namespace engine {
namespace {

// How long the output of a helper that has ended is still read: what its last
// writes left in the pipe, not a background process that keeps it open.
constexpr int kOutputGraceMs = 200;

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
  // Whatever the helper starts ends with it: orphans come back to this process to be ended.
  AdoptOrphans();
  const std::string mark = NewHelperMark();
  int pipeFds[2];
  // Close-on-exec: a helper started at the same time by another thread must not hold our pipe.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    r.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that its end ends whatever it started as well;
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
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env = Environment(environment, withheld);
  env.push_back(mark);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    r.error = std::string("cannot start /bin/sh: ") + std::strerror(spawned);
    return r;
  }
  // Readable once the helper has ended; without it (an old kernel) its end is looked for every 20 ms.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  auto msUntil = [](TClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - TClock::now()).count();
  };
  bool exited = false, eof = false;
  TClock::time_point graceEnd{};
  char buffer[4096];
  for (;;) {
    if (!exited) {
      // Looked at without reaping it: its process group stays ours to end below.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
        exited = true;
        graceEnd = TClock::now() + std::chrono::milliseconds(kOutputGraceMs);
      }
    }
    // It is judged by its own end: output a process it left behind keeps open is not waited for.
    if (exited && (eof || msUntil(graceEnd) <= 0)) break;
    if (!exited && msUntil(deadline) <= 0) {
      r.timedOut = true;
      break;
    }
    if (!exited && stopped()) {
      r.stopped = true;
      break;
    }
    long long wait = exited ? msUntil(graceEnd) : std::min<long long>(msUntil(deadline), 100);
    if (!exited && ended < 0) wait = std::min<long long>(wait, 20);
    pollfd p[2] = {{eof ? -1 : pipeFds[0], POLLIN, 0}, {exited ? -1 : ended, POLLIN, 0}};
    const int ready = poll(p, 2, static_cast<int>(std::max<long long>(wait, 0)));
    if (ready <= 0 || !(p[0].revents & (POLLIN | POLLHUP))) continue;  // the times are checked above
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;  // every writer closed its end
      continue;
    }
    const size_t room = kMaxChildOutput - r.output.size();
    if (static_cast<size_t>(n) > room) r.outputCut = true;
    r.output.append(buffer, std::min(static_cast<size_t>(n), room));
  }
  close(pipeFds[0]);
  if (ended >= 0) close(ended);
  // Its group first, while its unreaped pid keeps the group's number from being reused.
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EndHelperProcesses(pid, mark);
  if (r.timedOut || r.stopped) return r;
  r.ran = true;
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace engine
