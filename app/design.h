#pragma once
// Design sizes to logical pixels. Qt's logical pixel is 1/96 inch and Qt
// itself scales to the screen, so a size drawn at 120 dpi becomes size*96/120
// and a size drawn at 96 dpi stays as it is.
namespace app {

constexpr int From120Dpi(int designPixels) { return (designPixels * 96 + 60) / 120; }

}  // namespace app
