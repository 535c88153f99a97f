#pragma once
// The Qt face's side of the window logic's key table (window/keys.h): every
// key without a modifier that reaches the main window goes through it, and
// what the table says does nothing in the present phase never reaches Qt.
#include <QObject>
#include <functional>

#include "window/keys.h"

class QComboBox;
class QWidget;

namespace app {

// Filters the application's key presses for the widgets of `main`.
class TKeyGuard final : public QObject {
 public:
  TKeyGuard(QWidget& main, QComboBox& portBox, std::function<window::TKeyPhase()> phase);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget& main_;
  QComboBox& portBox_;
  std::function<window::TKeyPhase()> phase_;
};

// The key a Qt key code is in the table; Other for keys a stray press does not matter for.
window::TPlainKey PlainKey(int key);

}  // namespace app
