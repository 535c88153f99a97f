#include "engine/station_lock.h"

#include <fcntl.h>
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
      // Read-only (another user's file): the description stays, the lock goes all the same.
    }
    ::close(fd_);  // releases the lock
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int fd_;
};

std::string SystemError(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

// Opens the lock file without creating one another user made: the system's
// lock folder is sticky and world-writable, where creating over another
// user's file is refused (protected_regular). Read-only is enough to lock.
int OpenLockFile(const std::string& path, bool& writable, int& error) {
  const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  for (int tries = 0; tries < 3; ++tries) {
    writable = true;
    int fd = ::open(path.c_str(), O_RDWR | flags);
    if (fd < 0 && errno == EACCES) {
      writable = false;
      fd = ::open(path.c_str(), O_RDONLY | flags);
    }
    if (fd >= 0 || errno != ENOENT) {
      error = errno;
      return fd;
    }
    writable = true;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // whatever the umask: every user's station must be able to read who holds it
      return fd;
    }
    if (errno != EEXIST) break;  // else another station made it just now: open that one
  }
  error = errno;
  return -1;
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
  const char* dir = std::getenv("SDCARD_LOCK_DIR");
  return std::string(dir && *dir ? dir : "/run/lock") + "/sdcard-update-station.lock";
}

TStationLockResult TakeStationLock() {
  TStationLockResult r;
  const std::string path = StationLockPath();
  bool writable = false;
  int error = 0;
  const int fd = OpenLockFile(path, writable, error);
  if (fd < 0) {
    r.error = SystemError("open", error) + " (" + path + ")";
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.error = path + " is not a regular file";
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
  if (writable && ::ftruncate(fd, 0) == 0) {
    const std::string line = Self() + "\n";
    // Who holds it is a courtesy to the next station; the lock holds without it.
    if (::pwrite(fd, line.data(), line.size(), 0) < 0) {
    }
  }
  r.lock = std::make_unique<TFileLock>(fd);
  return r;
}

}  // namespace engine
