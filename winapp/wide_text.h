#pragma once
// Text between the window logic (UTF-8) and the wide Win32 calls, and file
// paths for the engine, which opens them in the system's code page.
#include <optional>
#include <string>

namespace winapp {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// A path as the engine's file reader takes it; none when the code page
// cannot spell it.
std::optional<std::string> EnginePath(const std::wstring& path);

}  // namespace winapp
