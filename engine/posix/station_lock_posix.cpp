#include "engine/station_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/run_identity.h"

namespace engine {
namespace {

class TFileLock final : public TStationLock {
 public:
  explicit TFileLock(int fd) : fd_(fd) {}
  ~TFileLock() override {
    if (::ftruncate(fd_, 0) != 0) {
      // The description stays; the lock goes all the same.
    }
    ::close(fd_);  // releases the lock
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int fd_;
};

std::string SystemError(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

std::string UserOf(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The folder the lock lives in: the service's runtime folder, else the
// user's. A folder another user can write is refused: there anyone could
// make the lock file first, hold it and write in it what a station reads.
std::string LockFolder(std::string& why) {
  for (const char* name : {"SDCARD_LOCK_DIR", "RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string dir = value;
    dir = dir.substr(0, dir.find(':'));  // systemd lists several folders so
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      why = SystemError("stat", errno) + " (" + dir + ", from " + name + ")";
    } else if (!S_ISDIR(st.st_mode)) {
      why = dir + " (from " + name + ") is not a folder";
    } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      why = dir + " (from " + name + ") belongs to " + UserOf(st.st_uid) + ", not to this station's user";
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      why = dir + " (from " + name + ") can be written by other users; a station's lock needs a folder of its own";
    }
    return dir;
  }
  if (::geteuid() == 0) return "/run";
  why = "neither RUNTIME_DIRECTORY nor XDG_RUNTIME_DIR is set: a station's lock needs a folder of its own";
  return "";
}

std::string Self() {
  char since[32] = "";
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local)) std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &local);
  const std::string user = LoginName();
  return "pid " + std::to_string(::getpid()) + (user.empty() ? "" : ", user " + user) + ", since " + since;
}

}  // namespace

std::string StationLockPath() {
  std::string why;
  return LockFolder(why) + "/sdcard-update-station.lock";
}

TStationLockResult TakeStationLock() {
  TStationLockResult r;
  std::string why;
  const std::string dir = LockFolder(why);
  if (!why.empty()) {
    r.error = why;
    return r;
  }
  const std::string path = dir + "/sdcard-update-station.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    r.error = SystemError("open", errno) + " (" + path + ")";
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.error = path + " is not a regular file";
    ::close(fd);
    return r;
  }
  if (st.st_uid != ::geteuid()) {
    // Not made by a station of this user: whoever holds it, what it says is not believed.
    r.error = path + " belongs to " + UserOf(st.st_uid) + ", not to this station's user; remove it";
    ::close(fd);
    return r;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) {
      char text[512];
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      r.holder = n > 0 ? std::string(text, static_cast<size_t>(n)) : "a process that did not say who it is";
      while (!r.holder.empty() && (r.holder.back() == '\n' || r.holder.back() == '\0')) r.holder.pop_back();
    } else {
      r.error = SystemError("flock", e) + " (" + path + ")";
    }
    ::close(fd);
    return r;
  }
  if (::ftruncate(fd, 0) == 0) {
    const std::string line = Self() + "\n";
    // Who holds it is a courtesy to the next station; the lock holds without it.
    if (::pwrite(fd, line.data(), line.size(), 0) < 0) {
    }
  }
  r.lock = std::make_unique<TFileLock>(fd);
  return r;
}

}  // namespace engine
