// Test helper: sends the device-change broadcast a serial driver's port
// causes when it arrives or goes, as the system sends it to every top-level
// window.  port_broadcast.exe arrival|removal COM6
#include <windows.h>
#include <dbt.h>

#include <cstring>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const bool arrival = std::wcscmp(argv[1], L"arrival") == 0;
  const size_t name = std::wcslen(argv[2]);
  std::vector<unsigned char> data(sizeof(DEV_BROADCAST_PORT_W) + name * sizeof(wchar_t), 0);
  auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(data.data());
  port->dbcp_size = static_cast<DWORD>(data.size());
  port->dbcp_devicetype = DBT_DEVTYP_PORT;
  std::memcpy(port->dbcp_name, argv[2], (name + 1) * sizeof(wchar_t));
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                      reinterpret_cast<LPARAM>(port), SMTO_ABORTIFHUNG, 5000, &result);
  return 0;
}
