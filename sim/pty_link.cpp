#include "sim/pty_link.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "engine/posix/port_enumeration.h"
#include "engine/posix/proc_scan.h"

namespace sim {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<TPtyLink> TPtyLink::Open(const std::string& linkPath, std::string& error) {
  std::unique_ptr<TPtyLink> link(new TPtyLink);
  link->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link->master_ < 0) {
    error = Errno("posix_openpt");
    return nullptr;
  }
  char name[PATH_MAX];
  if (grantpt(link->master_) != 0 || unlockpt(link->master_) != 0 ||
      ptsname_r(link->master_, name, sizeof name) != 0) {
    error = Errno("pty setup");
    return nullptr;
  }
  // A reply must never block the device loop; a full input queue on the
  // tool's side loses bytes as a real line would.
  fcntl(link->master_, F_SETFL, fcntl(link->master_, F_GETFL) | O_NONBLOCK);
  link->slavePath_ = name;

  // Holding a slave descriptor keeps the pty alive while the tool closes and
  // reopens the port, so the master never sees a hang-up between runs. Raw
  // mode here means the line discipline neither echoes nor translates bytes
  // before a client has configured the port itself.
  link->slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link->slave_ < 0) {
    error = Errno(link->slavePath_);
    return nullptr;
  }
  termios tio{};
  if (tcgetattr(link->slave_, &tio) != 0) {
    error = Errno("tcgetattr");
    return nullptr;
  }
  cfmakeraw(&tio);
  cfsetspeed(&tio, B9600);
  if (tcsetattr(link->slave_, TCSANOW, &tio) != 0) {
    error = Errno("tcsetattr");
    return nullptr;
  }

  // A client that asks for exclusive use leaves the flag on the tty when it
  // closes, because our descriptor keeps the tty open; without clearing it
  // the tool's next open would fail with EBUSY.
  link->watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (link->watch_ >= 0 && inotify_add_watch(link->watch_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
    CloseFd(link->watch_);

  struct stat st{};
  if (lstat(linkPath.c_str(), &st) == 0) {
    // A link left behind by a simulator that was killed may be replaced;
    // anything else at that path is not ours to remove.
    if (!S_ISLNK(st.st_mode)) {
      error = linkPath + ": exists and is not a symbolic link";
      return nullptr;
    }
    unlink(linkPath.c_str());
  }
  if (symlink(name, linkPath.c_str()) != 0) {
    error = Errno(linkPath);
    return nullptr;
  }
  link->linkPath_ = linkPath;
  return link;
}

TPtyLink::~TPtyLink() { Close(); }

void TPtyLink::OnClientClosed() {
  // Read only to empty the queue; bytes aligned for the events (an array of
  // them is not standard C++: the name is a flexible array member).
  alignas(inotify_event) char events[4096];
  while (read(watch_, events, sizeof events) > 0) {
  }
  int exclusive = 0;
  if (slave_ < 0 || ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || !exclusive) return;
  // Only once no client holds the pty is the one that set the flag gone
  // (killed before it could clear it): a refused second opener's close must
  // leave the first one's flag as the kernel would.
  if (ClientHoldsSlave()) return;
  ioctl(slave_, TIOCNXCL);
}

bool TPtyLink::ClientHoldsSlave() const {
  struct stat st{};
  if (fstat(slave_, &st) != 0) return false;
  int unreadable = 0;
  for (const auto& holder : engine::FindDeviceHolders("/proc", slavePath_, st.st_rdev, unreadable))
    if (holder.pid != getpid()) return true;
  return false;
}

size_t TPtyLink::UnreadBySlave() const {
  int n = 0;
  if (slave_ < 0 || ioctl(slave_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

void TPtyLink::RemoveLink() {
  if (linkPath_.empty()) return;
  char target[PATH_MAX];
  const ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) unlink(linkPath_.c_str());
  linkPath_.clear();
}

void TPtyLink::Close() {
  RemoveLink();
  CloseFd(watch_);
  CloseFd(slave_);
  CloseFd(master_);
}

std::string DefaultLinkPath(std::string& error) {
  // The folder the window's port list watches.
  const std::string dir = engine::SimPortDir();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Errno(dir);
    return {};
  }
  // In a shared /tmp the folder must be a real folder of ours, not a link
  // someone else planted.
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    error = dir + ": not a folder owned by this user";
    return {};
  }
  // The port lists trust only a folder nobody else can write to.
  if ((st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    error = Errno(dir);
    return {};
  }
  return dir + "/tarvo-sim-" + std::to_string(getpid());
}

std::unique_ptr<TPtyLink> OpenDefaultLink(std::string& error) {
  // A simulator that stops removes the folder once it is empty; one that
  // starts in that moment finds its folder gone and makes it again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string path = DefaultLinkPath(error);
    if (path.empty()) return nullptr;
    auto link = TPtyLink::Open(path, error);
    if (link || access(engine::SimPortDir().c_str(), F_OK) == 0) return link;
  }
  return nullptr;
}

void RemoveDefaultLinkFolder() {
  // rmdir leaves a folder that still holds anything, and one not ours.
  rmdir(engine::SimPortDir().c_str());
}

}  // namespace sim
