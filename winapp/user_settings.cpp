/*
 * Reads one optional per-user value from the registry as text, opening the key with query rights
 * only and closing it again on each call.
 */
#include "winapp/user_settings.h"

#include <windows.h>

#include <vector>

#include "winapp/wide_text.h"

namespace winapp {

std::optional<std::string> InternValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::string> value;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"intern", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size <= 4096) {
    // The spare zeroed character ends the string even when the registry data has no terminator;
    // size still excludes it in the second query.
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    if (RegQueryValueExW(key, L"intern", nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
      if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD n = 0;
        memcpy(&n, data.data(), sizeof n);
        value = std::to_string(n);
      } else if (type == REG_SZ) {
        value = Utf8(std::wstring(reinterpret_cast<const wchar_t*>(data.data())));
      }
    }
  }
  RegCloseKey(key);
  return value;
}

// Lets a caller tell a missing key from a missing value; a key that cannot be opened counts as
// missing.
bool SettingsKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace winapp
