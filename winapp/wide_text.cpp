/*
 * Converts text between UTF-8 and UTF-16 with two Win32 calls each way, one to measure and one to
 * fill; a wide path passes through Utf8 before the engine turns it into a file name.
 */
#include "winapp/wide_text.h"

#include <windows.h>

#include "engine/command_line.h"

namespace winapp {

std::wstring Wide(const std::string& utf8) {
  // The Win32 converter fails on a length of zero, so empty text returns first.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::string> EnginePath(const std::wstring& path) { return engine::NativeFileName(Utf8(path)); }

}  // namespace winapp
