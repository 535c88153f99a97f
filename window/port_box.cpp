#include "window/port_box.h"

#include <utility>

namespace window {

bool IsPortChange(uint32_t event, uint32_t deviceType) {
  return (event == kDeviceArrival || event == kDeviceRemoveComplete) && deviceType == kDeviceTypePort;
}

TPortBoxRefresh RefreshPortBox(std::vector<std::string> ports, const TPortBoxState& state) {
  TPortBoxRefresh r;
  r.items = std::move(ports);
  r.text = state.text;
  // A drop-down over an open box would take the keys meant for it (Return
  // would pick a port the operator never confirmed); during a run the port
  // box is disabled.
  if (!state.applicationActive || !state.boxEnabled || !state.freeForList) return r;
  r.closeDropDown = state.dropDownOpen;
  r.openDropDown = true;
  return r;
}

}  // namespace window
