#pragma once
// The port box's rules: which device-change broadcasts refill it, and what a
// refill may change (the list) and what it never changes (the text the
// operator typed or picked, the run under way, a box that is open).
#include <cstdint>
#include <string>
#include <vector>

#include "window/window_rules.h"

namespace window {

// The broadcast's event and the device type of its header.
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDeviceTypePort = 3;

// True when a device-change broadcast says that a port device has arrived or
// has been removed; a volume or any other device type is not a port change.
bool IsPortChange(uint32_t event, uint32_t deviceType);

// What the face does with the new list.
struct TPortBoxRefresh {
  std::vector<std::string> items;  // the new list; no item is selected anew
  std::string text;                // the text field, unchanged
  bool closeDropDown = false;      // closed first, then opened again with the new list
  bool openDropDown = false;
  friend bool operator==(const TPortBoxRefresh&, const TPortBoxRefresh&) = default;
};

// `text`: the box's text field; `at`: where the window stands (RefreshOpensDropDown).
TPortBoxRefresh RefreshPortBox(std::vector<std::string> ports, const std::string& text, const TPortRefresh& at,
                               bool dropDownOpen);

}  // namespace window
