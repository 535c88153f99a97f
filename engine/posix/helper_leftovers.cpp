#include "engine/posix/helper_leftovers.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace engine {
namespace {

namespace fs = std::filesystem;

// The parent of process `pid` from /proc/<pid>/stat; -1 when unreadable.
pid_t ParentOf(const fs::path& dir) {
  std::ifstream in(dir / "stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return -1;
  return static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
}

bool Marked(const fs::path& dir, const std::string& mark) {
  std::ifstream in(dir / "environ", std::ios::binary);
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string entry = mark + '\0';
  return env.compare(0, entry.size(), entry) == 0 || env.find('\0' + entry) != std::string::npos;
}

// Processes holding the mark, and every descendant of one.
std::set<pid_t> MarkedProcesses(const std::string& mark) {
  std::map<pid_t, pid_t> parents;
  std::set<pid_t> marked;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (pid == getpid()) continue;
    parents[pid] = ParentOf(it->path());
    if (Marked(it->path(), mark)) marked.insert(pid);
  }
  for (bool grown = true; grown;) {
    grown = false;
    for (const auto& [pid, parent] : parents)
      if (marked.count(parent) && marked.insert(pid).second) grown = true;
  }
  return marked;
}

}  // namespace

void AdoptOrphans() {
  static const bool adopted = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)adopted;
}

std::string NewHelperMark() {
  static std::atomic<unsigned long> next{0};
  return "SDCARD_HELPER_RUN=" + std::to_string(getpid()) + "-" + std::to_string(++next);
}

void EndHelperProcesses(pid_t group, const std::string& mark) {
  std::set<pid_t> ending;  // killed, not yet seen gone
  bool groupGone = false;
  for (int round = 0; round < 200; ++round) {
    if (!groupGone) {
      // Its members, once their parents are gone, are this process's children: reaped here.
      kill(-group, SIGKILL);
      while (waitpid(-group, nullptr, WNOHANG) > 0) {
      }
      groupGone = kill(-group, 0) != 0;  // the number is not reused while a member, a zombie even, is left
    }
    for (pid_t pid : MarkedProcesses(mark))
      if (ending.insert(pid).second) kill(pid, SIGKILL);
    for (auto it = ending.begin(); it != ending.end();) {
      const pid_t done = waitpid(*it, nullptr, WNOHANG);
      const bool gone = done == *it || (done < 0 && errno == ECHILD && kill(*it, 0) != 0 && errno == ESRCH);
      it = gone ? ending.erase(it) : std::next(it);
    }
    if (groupGone && ending.empty()) return;
    usleep(5000);
  }
}

}  // namespace engine
