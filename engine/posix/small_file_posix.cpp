#include "engine/small_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/posix/port_path.h"

namespace engine {
namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// Quoted for a shell command the user may copy.
std::string Quoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Why the owner of this file or folder is not the only one who could have
// written it; empty when only root or this user could.
std::string Untrusted(const struct stat& st, const std::string& what, const std::string& path, std::string& fix) {
  const uid_t me = geteuid();
  if (st.st_uid != 0 && st.st_uid != me) {
    fix = "chown " + UserName(me) + " " + Quoted(path) + ", or remove it";
    return what + " belongs to " + UserName(st.st_uid) + ", not to root" + (me == 0 ? "" : " nor to " + UserName(me));
  }
  const bool stickyRoot = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !stickyRoot) {
    fix = "chmod go-w " + Quoted(path);
    return what + " is writable by group or others";
  }
  return "";
}

TSmallFile Read(const std::string& path, size_t maxBytes, bool config) {
  TSmallFile r;
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; the
  // open file then says what it is, whatever the path held a moment before.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) r.missing = true;
    else r.error = "it cannot be opened: " + ErrnoText(errno);
    return r;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    r.error = "it cannot be examined: " + ErrnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    r.error = "it is " + KindOf(st.st_mode) + ", not a regular file; it is not read";
    r.fix = "put a regular file there";
  } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    r.error = "it has " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(maxBytes) +
              "; it is not read";
  } else if (config) {
    r.othersMayRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    r.error = Untrusted(st, "it", path, r.fix);
    // Whoever may write a folder above it may put another file in its place.
    char real[PATH_MAX];
    if (r.error.empty() && realpath(path.c_str(), real)) {
      for (std::filesystem::path dir = std::filesystem::path(real).parent_path();; dir = dir.parent_path()) {
        struct stat ds{};
        if (stat(dir.c_str(), &ds) == 0) r.error = Untrusted(ds, "its folder " + dir.string(), dir.string(), r.fix);
        if (!r.error.empty() || dir == dir.root_path() || dir.empty()) break;
      }
    }
    if (!r.error.empty()) r.error += ": anyone else could have written it; it is not read";
  }
  if (r.error.empty()) {
    // Read from the open file, never past the cap: one that grows meanwhile is cut off there.
    r.text.resize(maxBytes + 1);
    size_t got = 0;
    while (got < r.text.size()) {
      const ssize_t n = read(fd, r.text.data() + got, r.text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = "it cannot be read: " + ErrnoText(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    r.text.resize(got);
    if (r.error.empty() && got > maxBytes) r.error = "it has more than " + std::to_string(maxBytes) + " bytes; it is not read";
    if (!r.error.empty()) r.text.clear();
  }
  close(fd);
  return r;
}

}  // namespace

TSmallFile ReadSmallFile(const std::string& path, size_t maxBytes) { return Read(path, maxBytes, false); }

TSmallFile ReadConfigFile(const std::string& path, size_t maxBytes) { return Read(path, maxBytes, true); }

}  // namespace engine
