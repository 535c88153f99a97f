/*
 * Reads the registry's map of serial devices and narrows it to the USB serial driver's ports.
 * SystemPorts chains the two steps: one copies the string values out, the other selects by device
 * name and returns port names. A registry failure before the first value looks the same to callers
 * as an empty map.
 */
#include "engine/windows/serial_comm_map.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cwchar>

#include "engine/port_list.h"
#include "engine/windows/win_text.h"

namespace engine {
namespace {

// Closes the key on every path.
struct TKey {
  HKEY h = nullptr;
  ~TKey() {
    if (h) RegCloseKey(h);
  }
};

}  // namespace

std::vector<TSerialCommValue> ReadSerialCommMap() {
  std::vector<TSerialCommValue> values;
  TKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key.h) !=
      ERROR_SUCCESS)
    return values;
  DWORD maxName = 0, maxData = 0;
  if (RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return values;
  // The longest name is reported in characters without its terminating zero, hence the one added;
  // the longest data is reported in bytes.
  std::wstring name(maxName + 1, L'\0');
  // Room for a terminating zero that a driver may have left out.
  std::vector<BYTE> data(maxData + sizeof(wchar_t));
  for (DWORD i = 0;; ++i) {
    // RegEnumValueW overwrites both lengths with what it stored, so they are set again for each
    // value; otherwise a short entry would shrink the room offered to the next.
    DWORD nameLen = static_cast<DWORD>(name.size());
    DWORD dataLen = static_cast<DWORD>(data.size() - sizeof(wchar_t));
    DWORD type = 0;
    const LONG r = RegEnumValueW(key.h, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) break;  // the map changed under us: keep what was read
    if (type != REG_SZ) continue;
    std::wstring port(reinterpret_cast<const wchar_t*>(data.data()), dataLen / sizeof(wchar_t));
    // Cuts at the first zero: "COM5" stored with its terminator is 10 bytes, so 5 characters, and
    // ends up as 4.
    port.resize(std::wcslen(port.c_str()));
    values.push_back({Narrow(std::wstring(name.data(), nameLen)), Narrow(port)});
  }
  return values;
}

std::vector<std::string> KeepVcpPorts(const std::vector<TSerialCommValue>& values) {
  static const std::string kPrefix = "\\device\\vcp";
  std::vector<std::string> ports;
  for (const auto& v : values) {
    std::string lower = v.deviceName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A name shorter than the prefix is compared whole and does not match.
    if (lower.compare(0, kPrefix.size(), kPrefix) == 0) ports.push_back(v.portName);
  }
  return ports;
}

const char* PortNameHelp() { return "a name such as COM5"; }

std::vector<std::string> SimulatorPorts() { return {}; }

std::string PortPath(const std::string& name) {
  // COM names are not case-sensitive: "com5" and "COM5" are one port.
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

std::string PortIdentity(const std::string& name) { return PortPath(name); }

std::vector<std::string> SystemPorts() { return KeepVcpPorts(ReadSerialCommMap()); }

}  // namespace engine
