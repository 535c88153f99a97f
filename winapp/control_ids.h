#pragma once
// The identifiers of the main window's controls and menu items.
namespace winapp {

enum : int {
  kIdBevel = 100,
  kIdLabel,
  kIdPort,
  kIdProgress,
  kIdUpdate,
  kIdFile,
  kIdClose,
  kIdCancel,
  kIdStatus,
  kIdMenuFirmware = 200,
  kIdMenuFileVersion,
  kIdMenuLogger,
  kIdMenuAbout,
};

}  // namespace winapp
