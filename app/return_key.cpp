/*
 * Turns Return and Enter into a click through an event filter that is a child of its button and so
 * is deleted with it.
 */
#include "app/return_key.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace app {
namespace {

class TReturnPress final : public QObject {
 public:
  explicit TReturnPress(QPushButton* button) : QObject(button), button_(button) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != button_ || e->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(e);
    // Keypad Enter carries KeypadModifier, so that bit is masked out; Ctrl+Return still reaches
    // the button.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
      return false;
    // A held key repeats; one press is one click.
    if (!key->isAutoRepeat() && button_->isEnabled() && button_->isVisible()) button_->click();
    // Consumed even without a click, so repeats go no further.
    return true;
  }

 private:
  QPushButton* button_;
};

}  // namespace

void PressOnReturn(QPushButton& button) { button.installEventFilter(new TReturnPress(&button)); }

}  // namespace app
