#pragma once
// Return and Enter on a focused push button press it, in the main window as
// in the boxes (outside a dialog Qt presses a button only with Space).
class QPushButton;

namespace app {

void PressOnReturn(QPushButton& button);

}  // namespace app
