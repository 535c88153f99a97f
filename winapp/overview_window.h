#pragma once
// The overview "Overview": one row per image the program can offer, modal,
// placed over the main window with the main window's height.
#include <windows.h>

#include "firmware/catalogue.h"

namespace winapp {

// Shows the overview of `catalogue` over `main` and returns when it is closed
// (OK, Return, Escape or the frame's close).
void ShowOverviewWindow(HWND main, const firmware::TFirmwareCatalogue& catalogue);

}  // namespace winapp
