/*
 * Copies what the engine finds out about a port's USB device into the session's own type, and
 * words it for people.
 */
#include "session/usb_identity.h"

#include "engine/usb_device.h"

namespace session {

std::optional<TUsbIdentity> UsbIdentityOf(const std::string& port) {
  const auto device = engine::UsbDeviceOf(port);
  if (!device) return std::nullopt;
  // Filled by position: the order must follow TUsbIdentity.
  return TUsbIdentity{device->vendorId, device->productId, device->vendor, device->model, device->serial,
                      device->socket};
}

std::string DescribeUsb(const TUsbIdentity& usb) {
  std::string text = usb.vendor;
  if (!usb.model.empty()) text += (text.empty() ? "" : " ") + usb.model;
  std::string ids;
  // One id is enough, and the colon stays: a vendor id 0403 alone gives "0403:".
  if (!usb.vendorId.empty() || !usb.productId.empty()) ids = usb.vendorId + ":" + usb.productId;
  if (!usb.serial.empty()) ids += (ids.empty() ? "" : ", ") + std::string("serial ") + usb.serial;
  if (!ids.empty()) text += (text.empty() ? "(" : " (") + ids + ")";
  return text.empty() ? "USB serial adapter" : text;
}

}  // namespace session
