#include "engine/posix/port_enumeration.h"

#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "engine/posix/port_kind.h"
#include "engine/posix/sim_link_check.h"

namespace engine {

std::vector<TTtyDevice> EnumerateTtys() {
  std::vector<TTtyDevice> devices;
  using TUdev = std::unique_ptr<udev, decltype(&udev_unref)>;
  using TEnum = std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)>;
  TUdev u(udev_new(), &udev_unref);
  if (!u) return devices;
  TEnum en(udev_enumerate_new(u.get()), &udev_enumerate_unref);
  if (!en) return devices;
  udev_enumerate_add_match_subsystem(en.get(), "tty");
  udev_enumerate_scan_devices(en.get());
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
    udev_device* dev = udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry));
    if (!dev) continue;
    TTtyDevice d;
    if (const char* node = udev_device_get_devnode(dev)) d.devNode = node;
    // The parent is owned by `dev`; no unref.
    d.onUsb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", nullptr) != nullptr;
    devices.push_back(std::move(d));
    udev_device_unref(dev);
  }
  return devices;
}

std::vector<std::string> KeepUsbPorts(const std::vector<TTtyDevice>& devices) {
  std::vector<std::string> ports;
  for (const TTtyDevice& d : devices)
    if (d.onUsb && !d.devNode.empty()) ports.push_back(d.devNode);
  return ports;
}

std::string SimPortDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative runtime folder is to be ignored (XDG Base Directory rules).
  if (runtime && *runtime == '/') return std::string(runtime) + "/tarvo-sim";
  return "/tmp/tarvo-sim-" + std::to_string(getuid());
}

std::vector<std::string> SimPorts(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> ports;
  // In a shared /tmp anyone can create the folder first: only a real folder
  // of this user that nobody else can write to is trusted.
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 07777) != 0700)
    return ports;
  std::error_code ec;
  // By name, so which of several links to one pty is offered does not depend
  // on the folder's order.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  std::set<dev_t> offered;
  for (const fs::path& entry : entries) {
    std::error_code e1, e2;
    // A link whose simulator has gone points nowhere, and a link to anything
    // but a pseudo-terminal: leave them out.
    if (!fs::is_symlink(fs::symlink_status(entry, e1)) || !IsPseudoTerminal(entry.string())) continue;
    // A link that outlived its simulator may point at a pty the kernel has
    // since given to a terminal.
    if (!SimulatorServes(entry.filename().string(), entry.string())) continue;
    // A pty is offered once, however many links lead to it.
    struct stat pty{};
    if (stat(entry.c_str(), &pty) != 0 || !offered.insert(pty.st_rdev).second) continue;
    // A simulator started with a link of its own choosing announces it here
    // by a link to that link: list the name the user gave.
    const fs::path target = fs::read_symlink(entry, e1);
    if (!e1 && target.is_absolute() && fs::is_symlink(fs::symlink_status(target, e2)))
      ports.push_back(target.string());
    else
      ports.push_back(fs::absolute(entry, e1).string());
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

const char* PortNameHelp() { return "a path, or a name such as ttyUSB0 (/dev/ttyUSB0)"; }

std::vector<std::string> SimulatorPorts() { return SimPorts(SimPortDir()); }

std::vector<std::string> SystemPorts() {
  std::vector<std::string> ports = KeepUsbPorts(EnumerateTtys());
  for (auto& p : SimPorts(SimPortDir())) ports.push_back(std::move(p));
  return ports;
}

}  // namespace engine
