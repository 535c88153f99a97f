/*
 * Finds the USB identity of a serial port through udev, starting from the port's device number and
 * going up to the USB device above it. Ports that udev does not know, or that have no USB parent,
 * are handed to SimUsbDeviceOf.
 */
#include <libudev.h>
#include <sys/stat.h>

#include <memory>

#include "engine/posix/port_path.h"
#include "engine/posix/sim_usb_identity.h"
#include "engine/usb_device.h"

namespace engine {
namespace {

std::string Attribute(udev_device* dev, const char* name) {
  // udev returns null for an absent attribute, and a std::string must not be built from null.
  const char* value = udev_device_get_sysattr_value(dev, name);
  return value ? value : "";
}

std::string Property(udev_device* dev, const char* name) {
  const char* value = udev_device_get_property_value(dev, name);
  return value ? value : "";
}

}  // namespace

std::optional<TUsbDevice> UsbDeviceOf(const std::string& port) {
  struct stat st {};
  if (port.empty() || stat(PortPath(port).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  std::unique_ptr<udev, decltype(&udev_unref)> u(udev_new(), &udev_unref);
  if (!u) return std::nullopt;
  // Looked up by device number, not by name, so a link to the port leads to the same device.
  std::unique_ptr<udev_device, decltype(&udev_device_unref)> tty(
      udev_device_new_from_devnum(u.get(), 'c', st.st_rdev), &udev_device_unref);
  if (!tty) return SimUsbDeviceOf(port);
  // Owned by `tty`; no unref.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
  // A pseudo-terminal: a simulated logger may have an identity of its own.
  if (!usb) return SimUsbDeviceOf(port);
  TUsbDevice id;
  id.vendorId = Attribute(usb, "idVendor");
  id.productId = Attribute(usb, "idProduct");
  id.vendor = Attribute(usb, "manufacturer");
  id.model = Attribute(usb, "product");
  id.serial = Attribute(usb, "serial");
  // The kernel's name for the device, such as "1-1.4", follows the bus and port it is plugged
  // into, so it changes with the socket.
  if (const char* name = udev_device_get_sysname(usb)) id.socket = name;
  // The hardware database names adapters whose descriptors carry no strings.
  if (id.vendor.empty()) id.vendor = Property(tty.get(), "ID_VENDOR_FROM_DATABASE");
  if (id.model.empty()) id.model = Property(tty.get(), "ID_MODEL_FROM_DATABASE");
  return id;
}

}  // namespace engine
