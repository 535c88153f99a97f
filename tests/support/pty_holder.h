#pragma once
// A pseudo-terminal whose master is held by a child process of a chosen
// name, standing for a simulator (name "tarvo-sim") or anything else. The
// test process keeps a master descriptor too, so the pty outlives the child
// as a terminal would that got the same pty after a simulator was killed.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testsupport {

class TPtyHolder {
 public:
  explicit TPtyHolder(const char* processName) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_ = ptsname(master_);
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("no pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_NAME, processName);
      const char named = 1;
      (void)!write(ready[1], &named, 1);
      for (;;) pause();
    }
    // Named before anyone looks at it.
    char named = 0;
    const bool ok = read(ready[0], &named, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    if (!ok) throw std::runtime_error("the holder did not start");
  }
  ~TPtyHolder() {
    Kill();
    close(master_);
  }
  TPtyHolder(const TPtyHolder&) = delete;
  TPtyHolder& operator=(const TPtyHolder&) = delete;

  int Pid() const { return pid_; }
  const std::string& SlavePath() const { return slave_; }
  int Master() const { return master_; }
  // As SIGKILL leaves a simulator: its link stays, the pty lives on.
  void Kill() {
    if (pid_ <= 0 || killed_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    killed_ = true;
  }

 private:
  int master_ = -1;
  int pid_ = -1;
  bool killed_ = false;
  std::string slave_;
};

}  // namespace testsupport
