#include "engine/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/posix/port_path.h"

namespace engine {
namespace {
constexpr auto kLockWait = std::chrono::seconds(5);

std::string Failed(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " history file \"" + path + "\": " + ErrnoText(err);
}

// Creates the missing folders of `dir` with mode 0700, as a state folder
// should be. False, with `notFolder` set to the first part that exists but
// is no folder (errno would say nothing useful then), or errno set.
bool MakeFolders(const std::filesystem::path& dir, std::string& notFolder) {
  if (dir.empty()) return true;
  struct stat st{};
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) notFolder = dir.string();
    return S_ISDIR(st.st_mode);
  }
  if (!MakeFolders(dir.parent_path(), notFolder)) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The history is a regular file of this user, reached without a symbolic
// link: a link planted in a shared folder would make every run append to
// whatever it points at (another file of the user's, say). Empty when fine.
std::string Unsuitable(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link; it is not followed";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != geteuid()) return "belongs to another user";
  return "";
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Opens the history for appending and takes its lock, creating the folder
// and the file when missing. The descriptor (locked), else -1 with `why`.
int OpenLocked(const std::string& path, std::string& why) {
  const std::filesystem::path p(path);
  std::string notFolder;
  if (!MakeFolders(p.parent_path(), notFolder)) {
    why = !notFolder.empty() ? "cannot create the folder of history file \"" + path + "\": \"" + notFolder +
                                   "\" is not a folder"
                             : Failed("create the folder of", path, errno);
    return -1;
  }
  // A device or FIFO named here is never opened (opening some devices acts
  // on them, a FIFO could block the run's outcome), and one swapped in after
  // this check is refused on the open file, as is a link (O_NOFOLLOW).
  struct stat before{};
  if (lstat(path.c_str(), &before) == 0) {
    if (const std::string u = Unsuitable(before); !u.empty()) {
      why = "cannot append to history file \"" + path + "\": it " + u;
      return -1;
    }
  }
  const int fd =
      open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = errno == ELOOP ? "cannot append to history file \"" + path + "\": it is a symbolic link; it is not followed"
                         : Failed("open", path, errno);
    return -1;
  }
  struct stat opened{};
  if (const std::string u = fstat(fd, &opened) != 0 ? "cannot be examined" : Unsuitable(opened); !u.empty()) {
    why = "cannot append to history file \"" + path + "\": it " + u;
    close(fd);
    return -1;
  }
  // Writers of other processes and other threads take turns here; O_APPEND
  // alone would not keep a line whole once write() comes back short.
  // A writer that hangs while holding the lock must not hold up the outcome
  // of this run for ever: after a few seconds the entry is given up.
  const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > giveUp) {
      why = Failed("lock", path, errno);
      close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fd;
}

}  // namespace

std::string DefaultHistoryPath() {
  // The service's own state folder, made by systemd for its user alone.
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state == '/') {
    const std::string first(state, std::strcspn(state, ":"));
    return (std::filesystem::path(first) / "history.jsonl").string();
  }
  std::filesystem::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return "";
  }
  return (base / "sdcard_up_date" / "history.jsonl").string();
}

const char* HistoryPathNeeds() { return "neither XDG_STATE_HOME nor HOME is set"; }

std::string AppendHistoryLine(const std::string& path, std::string line) {
  const std::filesystem::path p(path);
  std::string warning;
  const int fd = OpenLocked(path, warning);
  if (fd < 0) return warning;
  struct stat st{};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    // A writer that died mid-line (another program, a full disk) left no
    // newline: start ours on a line of its own, so it stays readable.
    char last = '\n';
    if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  if (!WriteAll(fd, line.data(), line.size())) {
    warning = Failed("write", path, errno);
    // Take back what a short write left, so no half line stays behind.
    if (ftruncate(fd, st.st_size) != 0) {
    }
  } else if (fdatasync(fd) != 0) {
    warning = Failed("sync", path, errno);
  }
  flock(fd, LOCK_UN);
  if (close(fd) != 0 && warning.empty()) warning = Failed("close", path, errno);
  if (warning.empty() && st.st_size == 0) {
    // A new file is only durable once its folder entry is.
    const int dir = open(p.parent_path().empty() ? "." : p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  return warning;
}

std::string CheckHistoryWritable(const std::string& path) {
  std::string why;
  const int fd = OpenLocked(path, why);
  if (fd < 0) return why;
  struct statvfs fs{};
  if (why.empty() && fstatvfs(fd, &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kHistoryRoomBytes)
    why = Failed("write", path, ENOSPC);
  if (why.empty() && (fs.f_flag & ST_RDONLY) != 0) why = Failed("write", path, EROFS);
  close(fd);  // lets go of the lock too
  return why;
}

}  // namespace engine
