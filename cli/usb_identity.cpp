/*
 * Reads the USB identity of the adapter behind a port and compares it with VID:PID rules.
 * UsbIdentityOf and ParseVidPid both put the ids in lower case, so MatchesUsb can compare them as
 * plain strings; a change to one side must be made to the other.
 */
#include "cli/usb_identity.h"

#include <libudev.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "engine/posix/port_path.h"

namespace cli {
namespace {

std::string Attr(udev_device* dev, const char* name) {
  const char* v = udev_device_get_sysattr_value(dev, name);
  return v ? v : "";
}

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::optional<TUsbIdentity> UsbIdentityOf(const std::string& port) {
  struct stat st{};
  // A missing port and a path that is no character device get the same empty answer, without a
  // reason.
  if (stat(engine::PortPath(port).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  std::unique_ptr<udev, decltype(&udev_unref)> u(udev_new(), &udev_unref);
  if (!u) return std::nullopt;
  std::unique_ptr<udev_device, decltype(&udev_device_unref)> tty(
      udev_device_new_from_devnum(u.get(), 'c', st.st_rdev), &udev_device_unref);
  if (!tty) return std::nullopt;
  // Owned by `tty`; no unref.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
  if (!usb) return std::nullopt;
  TUsbIdentity id;
  id.vendorId = Lower(Attr(usb, "idVendor"));
  id.productId = Lower(Attr(usb, "idProduct"));
  id.vendor = Attr(usb, "manufacturer");
  id.model = Attr(usb, "product");
  id.serial = Attr(usb, "serial");
  return id;
}

std::optional<std::pair<std::string, std::string>> ParseVidPid(const std::string& text) {
  const auto colon = text.find(':');
  // "1A2B:3C4D" gives 1a2b and 3c4d; "A2B:3C4D" fails because its colon is at 3. A second colon
  // fails the hex check below.
  if (colon != 4 || text.size() != 9) return std::nullopt;
  const std::string vid = Lower(text.substr(0, 4)), pid = Lower(text.substr(5));
  for (const std::string& part : {vid, pid})
    if (!std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isxdigit(c); }))
      return std::nullopt;
  return std::pair{vid, pid};
}

bool MatchesUsb(const std::optional<TUsbIdentity>& usb,
                const std::vector<std::pair<std::string, std::string>>& matches) {
  // Comes before the check of usb: without rules every port matches, even one with no USB
  // identity; with rules such a port never does.
  if (matches.empty()) return true;
  if (!usb) return false;
  return std::any_of(matches.begin(), matches.end(), [&](const auto& m) {
    return m.first == usb->vendorId && m.second == usb->productId;
  });
}

}  // namespace cli
