/*
 * Filters device broadcasts and describes a list refill as plain data for the face to carry out.
 */
#include "window/port_box.h"

#include <utility>

namespace window {

bool IsPortChange(uint32_t event, uint32_t deviceType) {
  return (event == kDeviceArrival || event == kDeviceRemoveComplete) && deviceType == kDeviceTypePort;
}

TPortBoxRefresh RefreshPortBox(std::vector<std::string> ports, const std::string& text, const TPortRefresh& at,
                               bool dropDownOpen) {
  TPortBoxRefresh r;
  r.items = std::move(ports);
  r.text = text;
  if (!RefreshOpensDropDown(at)) return r;
  // Only a list that is already open needs closing before it opens again.
  r.closeDropDown = dropDownOpen;
  r.openDropDown = true;
  return r;
}

}  // namespace window
