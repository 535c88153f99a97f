#pragma once
// The script hook --screenshot: the screen area of the program's visible
// windows (boxes included, frames included) as a 24-bit BMP file.
#include <string>

namespace winapp {

// Empty, or why the file was not written.
std::string SaveWindowsShot(const std::wstring& path);

}  // namespace winapp
