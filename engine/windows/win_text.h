#pragma once
// Text between the engine (UTF-8) and the wide Win32 calls (UTF-16).
#include <windows.h>

#include <string>

namespace engine {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// The system's message for a GetLastError() code, without the trailing
// line break, followed by the code: "Access is denied. (error 5)".
std::string WinErrorText(DWORD error);

}  // namespace engine
