#pragma once
// The USB identity of a simulated logger (--usb-serial), in a small file
// beside its link in the simulators' folder, where the tool reads it
// (engine/posix/sim_usb_identity.h). It lives as long as the logger is
// plugged in.
#include <memory>
#include <string>

#include "sim/logger_set.h"

namespace sim {

class TUsbIdentityFile {
 public:
  // `entryPath`: the logger's link, or its announcement, in the simulators'
  // folder. `socket` stands for where it is plugged in (its link's path).
  static std::unique_ptr<TUsbIdentityFile> Create(const std::string& entryPath, const TUsbIdentityOption& usb,
                                                  const std::string& socket, std::string& error);
  ~TUsbIdentityFile();
  TUsbIdentityFile(const TUsbIdentityFile&) = delete;
  TUsbIdentityFile& operator=(const TUsbIdentityFile&) = delete;

 private:
  explicit TUsbIdentityFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace sim
