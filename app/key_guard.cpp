/*
 * An application-wide event filter that swallows plain key presses which would do nothing in the
 * present phase. PlainKey sorts the key code, eventFilter adds where the press landed, and
 * window::PlainKeyActs decides. Shift does not count as a modifier here.
 */
#include "app/key_guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QWidget>

namespace app {

window::TPlainKey PlainKey(int key) {
  using K = window::TPlainKey;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return K::Letter;
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return K::Digit;
  switch (key) {
    case Qt::Key_Space: return K::Space;
    case Qt::Key_Return:
    case Qt::Key_Enter: return K::Return;
    case Qt::Key_Escape: return K::Escape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return K::Tab;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: return K::Arrow;
    default: return K::Other;
  }
}

// Owned by the main window; the port box and whatever the phase callback captures must stay valid
// as long as the filter does.
TKeyGuard::TKeyGuard(QWidget& main, QComboBox& portBox, std::function<window::TKeyPhase()> phase)
    : QObject(&main), main_(main), portBox_(portBox), phase_(std::move(phase)) {
  qApp->installEventFilter(this);
}

bool TKeyGuard::eventFilter(QObject* watched, QEvent* e) {
  // The filter sees events of every object, so this check must precede the cast to QWidget.
  if (e->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // Boxes, menus and the port box's open list keep their own keys.
  if (widget->window() != &main_) return false;
  const auto* key = static_cast<const QKeyEvent*>(e);
  if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) return false;
  window::TKeyTarget target = window::TKeyTarget::Window;
  // Typing lands in the line edit inside the box, hence the ancestor test.
  if (widget == &portBox_ || portBox_.isAncestorOf(widget)) target = window::TKeyTarget::PortBox;
  else if (qobject_cast<QAbstractButton*>(widget)) target = window::TKeyTarget::Button;
  // Printable keys not in the table (punctuation) count as letters: typed text.
  window::TPlainKey plain = PlainKey(key->key());
  // A "-" becomes Letter; a key with empty or unprintable text stays Other.
  if (plain == window::TPlainKey::Other && !key->text().isEmpty() && key->text().at(0).isPrint())
    plain = window::TPlainKey::Letter;
  // True swallows the press.
  return !window::PlainKeyActs(phase_(), plain, target);
}

}  // namespace app
