#pragma once
// The real tarvo-sim for a test: started on a pseudo-terminal in a temporary
// folder, waited for until it prints its ready line, stopped with SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class TSimProcess {
 public:
  // Starts `program --link <dir>/port` followed by `args`; an argument
  // "@name" stands for the file <dir>/name (see Path).
  explicit TSimProcess(const std::vector<std::string>& args, const std::string& program) {
    char dir[] = "/tmp/tarvo-sim-test-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    link_ = dir_ + "/port";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argv_s = {program, "--link", link_};
    for (const auto& a : args) argv_s.push_back(!a.empty() && a[0] == '@' ? Path(a.substr(1)) : a);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The ready line, a byte at a time so nothing after it is consumed.
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') readyLine_ += c;
    close(out[0]);
  }

  ~TSimProcess() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  // "ready <link>" once the simulator listens.
  const std::string& ReadyLine() const { return readyLine_; }
  bool Ready() const { return readyLine_ == "ready " + link_; }
  const std::string& Link() const { return link_; }
  // A path inside the test's temporary folder.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // SIGTERM, then the wait status (-1 when it was not running).
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    pid_ = 0;
    return status_;
  }

 private:
  std::string dir_, link_, readyLine_;
  pid_t pid_ = 0;
  int status_ = -1;
};

// Opens the simulator's port raw, as a terminal program would; -1 on failure.
inline int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return close(fd), -1;
  cfmakeraw(&tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return close(fd), -1;
  return fd;
}

}  // namespace testsupport
