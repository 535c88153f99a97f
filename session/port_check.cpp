/*
 * Makes sure that a port name still leads to the device and USB adapter seen earlier. CheckPort
 * takes the snapshot, PortChange words the difference between two, and OpenCheckedPort opens the
 * port and compares the adapter again. TSameDeviceOpener keeps the snapshot of its first
 * successful open and holds later opens to it.
 */
#include "session/port_check.h"

#include <tuple>

#include "firmware/visible_text.h"
#include "session/usb_identity.h"

namespace session {
namespace {

bool SameAdapter(const std::optional<TUsbIdentity>& a, const std::optional<TUsbIdentity>& b) {
  // Two absent adapters match; one present and one absent do not.
  if (!a || !b) return !a && !b;
  return std::tie(a->vendorId, a->productId, a->serial, a->vendor, a->model) ==
         std::tie(b->vendorId, b->productId, b->serial, b->vendor, b->model);
}

std::string Adapter(const std::optional<TUsbIdentity>& usb) {
  return usb ? firmware::VisibleText(DescribeUsb(*usb)) : "none";
}

}  // namespace

TPortCheck CheckPort(const std::string& port) { return {engine::PortDevice(port), UsbIdentityOf(port)}; }

std::string PortChange(const TPortCheck& checked, const TPortCheck& now) {
  if (checked.device != now.device)
    return now.device ? "it leads to another device now" : "it leads to no device now";
  if (!SameAdapter(checked.usb, now.usb))
    return "its USB adapter is another now (" + Adapter(now.usb) + ", was " + Adapter(checked.usb) + ")";
  return "";
}

std::unique_ptr<engine::ISerialPort> OpenCheckedPort(const std::string& port, const TPortCheck& checked, int baud,
                                                     std::string& error, std::string& changed) {
  // Stays empty when the open fails for another reason, which lets the caller tell a changed
  // device from a plain failure.
  changed.clear();
  bool moved = false;
  std::unique_ptr<engine::ISerialPort> opened = engine::OpenComPortOf(port, checked.device, baud, error, moved);
  if (moved) {
    changed = "it leads to another device now";
    return nullptr;
  }
  if (!opened) return nullptr;
  // Held, so the adapter read now is the one under the descriptor (a
  // re-plugged adapter gets a new node and the old descriptor hangs up).
  if (!SameAdapter(checked.usb, UsbIdentityOf(port))) {
    changed = PortChange(checked, CheckPort(port));
    // The second look may match the snapshot again, yet the mismatch was seen, and Open relies on
    // a non-empty text to report it.
    if (changed.empty()) changed = "its USB adapter is another now";
    error = port + ": " + changed;
    return nullptr;
  }
  return opened;
}

std::unique_ptr<engine::ISerialPort> TSameDeviceOpener::Open(const std::string& name, int baud, std::string& error) {
  std::lock_guard lock(mutex_);
  // The move empties held_, so a held port is handed out once, and only at kLineBaud; at another
  // rate it is let go before the port is opened anew.
  if (held_ && baud == engine::kLineBaud) return std::move(held_);
  held_.reset();
  std::string changed;
  if (!known_) {
    TPortCheck now = CheckPort(name);
    auto port = OpenCheckedPort(name, now, baud, error, changed);
    if (port) {
      // Kept only after a successful open: a failed first try leaves known_ false, and the next
      // call takes a new snapshot.
      checked_ = std::move(now);
      known_ = true;
    }
    return port;
  }
  auto port = OpenCheckedPort(name, checked_, baud, error, changed);
  if (!changed.empty()) error = name + ": not the device of the run before: " + changed;
  return port;
}

engine::TPortOpener TSameDeviceOpener::Opener(std::shared_ptr<TSameDeviceOpener> opener) {
  // The lambda shares ownership, so the opener and its snapshot live as long as any copy of the
  // function.
  return [opener = std::move(opener)](const std::string& name, int baud, std::string& error) {
    return opener->Open(name, baud, error);
  };
}

}  // namespace session
