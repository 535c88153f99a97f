/*
 * Writes and reads a simulated logger's USB identity as key=value text, and finds the identity
 * that belongs to a port. The search compares the port's device number with the pty behind each
 * simulator link in the folder. Only when a running simulator serves that pty is the file beside
 * the link read and parsed. A check that fails gives no identity instead of an error.
 */
#include "engine/posix/sim_usb_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/posix/port_enumeration.h"
#include "engine/posix/port_path.h"
#include "engine/posix/sim_link_check.h"

namespace engine {
namespace {

constexpr size_t kMaxFile = 4096;

// A file of this user, not a link, that nobody else may write.
std::optional<std::string> ReadOwnFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from holding it
  // until a writer comes. The checks below use fstat on the open descriptor, so they concern the
  // very file that is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0 &&
      static_cast<size_t>(st.st_size) <= kMaxFile) {
    std::string buffer(kMaxFile, '\0');
    // The buffer caps the read at 4096 bytes even if the file has grown since fstat.
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n >= 0) text = buffer.substr(0, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

std::string SimUsbIdentityPath(const std::string& entryPath) { return entryPath + ".usb"; }

std::string FormatSimUsbIdentity(const TUsbDevice& usb) {
  std::string out;
  for (const auto& [key, value] : {std::pair{"vendor_id", &usb.vendorId}, std::pair{"product_id", &usb.productId},
                                   std::pair{"vendor", &usb.vendor}, std::pair{"model", &usb.model},
                                   std::pair{"serial", &usb.serial}, std::pair{"socket", &usb.socket}})
    out += std::string(key) + "=" + *value + "\n";
  return out;
}

std::optional<TUsbDevice> ParseSimUsbIdentity(const std::string& text) {
  TUsbDevice usb;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The first '=' splits the line, so "model=A=B" gives the value "A=B". Lines without '=' and
    // unknown keys are skipped; of a repeated key the last value stays.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "vendor_id") usb.vendorId = value;
    else if (key == "product_id") usb.productId = value;
    else if (key == "vendor") usb.vendor = value;
    else if (key == "model") usb.model = value;
    else if (key == "serial") usb.serial = value;
    else if (key == "socket") usb.socket = value;
  }
  // Without a serial it could not tell two loggers apart.
  if (usb.serial.empty()) return std::nullopt;
  return usb;
}

std::optional<TUsbDevice> SimUsbDeviceOf(const std::string& port) {
  namespace fs = std::filesystem;
  struct stat want{};
  if (port.empty() || stat(PortPath(port).c_str(), &want) != 0 || !S_ISCHR(want.st_mode)) return std::nullopt;
  const std::string dir = SimPortDir();
  // The same trust as the port lists: a real folder of this user, 0700.
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700)
    return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    std::error_code e;
    // An identity file can pass the name test: "tarvo-sim-12-2.usb" yields pid 12. It is dropped
    // here because it is not a symbolic link.
    if (SimulatorPidOf(name) == 0 || !fs::is_symlink(fs::symlink_status(entry, e))) continue;
    struct stat pty{};
    // stat follows the link, so the device numbers match whether `port` names the link or the pty
    // itself.
    if (stat(entry.c_str(), &pty) != 0 || pty.st_rdev != want.st_rdev || !S_ISCHR(pty.st_mode)) continue;
    if (!SimulatorServes(name, entry.string())) continue;
    const auto text = ReadOwnFile(SimUsbIdentityPath(entry.string()));
    // The first link that is served decides: without a usable file beside it, the search ends with
    // nothing.
    return text ? ParseSimUsbIdentity(*text) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace engine
