// The USB adapter behind a COM port, from the device manager's records: the
// port device whose "PortName" is the port, then up its parents to the USB
// device ("USB\VID_0403&PID_6001\A50285BI": ids, and the serial number as the
// last part where the device has one).
#include <windows.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <cwchar>

#include "engine/usb_device.h"
#include "engine/windows/win_text.h"

namespace engine {
namespace {

struct TDeviceSet {
  HDEVINFO h;
  ~TDeviceSet() {
    if (h != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(h);
  }
};

std::wstring PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
  const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t);  // room for the terminating zero
  DWORD type = 0;
  const LONG r = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_SZ ? std::wstring(name) : std::wstring();
}

std::string TextProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  wchar_t text[256] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, nullptr, reinterpret_cast<BYTE*>(text),
                                         sizeof text - sizeof(wchar_t), nullptr))
    return {};
  return Narrow(text);
}

std::string InstanceId(DEVINST device) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return Narrow(id);
}

// The four hex digits after `key` ("VID_") in an instance ID, or empty.
std::string IdAfter(const std::string& id, const char* key) {
  const size_t at = id.find(key);
  if (at == std::string::npos || id.size() < at + 4 + 4) return {};
  std::string hex = id.substr(at + 4, 4);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace

std::optional<TUsbDevice> UsbDeviceOf(const std::string& port) {
  if (port.empty()) return std::nullopt;
  const std::wstring wanted = Widen(port);
  TDeviceSet set{SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT)};
  if (set.h == INVALID_HANDLE_VALUE) return std::nullopt;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set.h, i, &info); ++i) {
    if (_wcsicmp(PortNameOf(set.h, info).c_str(), wanted.c_str()) != 0) continue;
    TUsbDevice d;
    d.vendor = TextProperty(set.h, info, SPDRP_MFG);
    d.model = TextProperty(set.h, info, SPDRP_DEVICEDESC);
    // Up from the port to the USB device itself, past a driver's bus device
    // (FTDIBUS\...) and an interface of a composite device (USB\...&MI_00\...).
    DEVINST device = info.DevInst;
    for (int depth = 0; depth < 4; ++depth) {
      const std::string id = InstanceId(device);
      if (id.rfind("USB\\VID_", 0) == 0 && id.find("&MI_") == std::string::npos) {
        d.vendorId = IdAfter(id, "VID_");
        d.productId = IdAfter(id, "PID_");
        // Without a serial number the system makes up an ID with '&' in it.
        const std::string last = id.substr(id.rfind('\\') + 1);
        if (last.find('&') == std::string::npos) d.serial = last;
        return d;
      }
      DEVINST parent = 0;
      if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) break;
      device = parent;
    }
    return std::nullopt;  // a port, but not on USB
  }
  return std::nullopt;
}

}  // namespace engine
