/*
 * Copies the part of the screen that encloses the calling thread's visible windows into a 24-bit
 * bitmap and writes it out as a BMP file. It must run on the thread that owns the windows, and it
 * copies screen pixels, so whatever lies over or between them is in the picture.
 */
#include "winapp/screenshot.h"

#include <windows.h>

#include <vector>

namespace winapp {
namespace {

BOOL CALLBACK Unite(HWND window, LPARAM area) {
  if (!IsWindowVisible(window)) return TRUE;
  RECT r{};
  GetWindowRect(window, &r);
  auto* a = reinterpret_cast<RECT*>(area);
  // The first visible window sets the area and later ones widen it: (0,0,100,100) and
  // (50,90,200,300) give (0,0,200,300).
  if (IsRectEmpty(a)) *a = r;
  else UnionRect(a, a, &r);
  return TRUE;
}

}  // namespace

std::string SaveWindowsShot(const std::wstring& path) {
  RECT area{};
  EnumThreadWindows(GetCurrentThreadId(), Unite, reinterpret_cast<LPARAM>(&area));
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // Clips to the primary monitor; with no overlap the area becomes empty and the size check below
  // ends the call.
  IntersectRect(&area, &area, &screen);
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (w <= 0 || h <= 0) return "no window to take";
  HDC screenDc = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screenDc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;  // bottom-up, as a BMP file stores it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screenDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screenDc, area.left, area.top, SRCCOPY);
  // GDI may batch the copy; the flush completes it before the pixels are read directly through
  // bits.
  GdiFlush();
  // BMP rows are padded to four bytes: 101 pixels take 303 bytes, so the stride is 304.
  const DWORD stride = static_cast<DWORD>((w * 3 + 3) & ~3);
  const DWORD size = stride * static_cast<DWORD>(h);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  info.bmiHeader.biSizeImage = size;
  std::string error;
  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (out == INVALID_HANDLE_VALUE || !WriteFile(out, &file, sizeof file, &written, nullptr) ||
      !WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) ||
      !WriteFile(out, bits, size, &written, nullptr))
    error = "cannot write the screenshot (error " + std::to_string(GetLastError()) + ")";
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  // A bitmap must be out of the device context before it is deleted; bits dies with it, so the
  // file is written first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screenDc);
  return error;
}

}  // namespace winapp
