/*
 * Writes the identity file of one simulated logger and ties its life to the returned object, whose
 * destructor unlinks it.
 */
#include "sim/usb_identity_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/posix/sim_usb_identity.h"
#include "sim/flash.h"

namespace sim {

std::unique_ptr<TUsbIdentityFile> TUsbIdentityFile::Create(const std::string& entryPath,
                                                           const TUsbIdentityOption& usb, const std::string& socket,
                                                           std::string& error) {
  engine::TUsbDevice device;
  device.vendorId = usb.VendorId;
  device.productId = usb.ProductId;
  device.vendor = "tarvo-sim";
  device.model = "Simulated logger";
  device.serial = usb.Serial;
  device.socket = socket;
  const std::string path = engine::SimUsbIdentityPath(entryPath);
  // The object is made only once the file is written, so after a failure here no destructor runs
  // to unlink the path.
  if (!WriteFileAtomically(path, engine::FormatSimUsbIdentity(device), error)) return nullptr;
  // The reader refuses a file that others may write (a umask of 002).
  chmod(path.c_str(), 0644);
  return std::unique_ptr<TUsbIdentityFile>(new TUsbIdentityFile(path));
}

// The result is ignored: a file already gone changes nothing here.
TUsbIdentityFile::~TUsbIdentityFile() { unlink(path_.c_str()); }

}  // namespace sim
