#include "app/port_popup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>

namespace app {

TPortPopup::TPortPopup(QComboBox& box, QLineEdit& text)
    : QObject(&box),
      box_(box),
      text_(text),
      view_(box.view()),
      viewport_(box.view()->viewport()),
      frame_(box.view()->window()) {
  view_->installEventFilter(this);
  viewport_->installEventFilter(this);
  // The list's frame: it sees the clicks outside the list while it is open.
  frame_->installEventFilter(this);
}

void TPortPopup::ShowRefreshed() {
  kept_ = box_.currentText();
  box_.repaint();
  box_.showPopup();
  refreshed_ = true;
  // The port in the box, or nothing: never another port one Return away.
  QAbstractItemView* view = box_.view();
  const int at = box_.findText(kept_, Qt::MatchExactly);
  view->selectionModel()->clear();
  if (at >= 0) view->setCurrentIndex(box_.model()->index(at, box_.modelColumn(), box_.rootModelIndex()));
  else view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
}

void TPortPopup::CloseKeepingText() {
  box_.hidePopup();
  const QSignalBlocker block(&box_);
  box_.setCurrentIndex(-1);
  box_.setEditText(kept_);
}

bool TPortPopup::eventFilter(QObject* watched, QEvent* e) {
  QWidget* frame = frame_;
  if (watched == frame && e->type() == QEvent::Hide) {
    refreshed_ = false;
    return false;
  }
  if (e->type() == QEvent::MouseButtonPress && watched == frame) {
    const auto* mouse = static_cast<const QMouseEvent*>(e);
    const QPoint global = mouse->globalPosition().toPoint();
    if (frame->rect().contains(frame->mapFromGlobal(global))) return false;
    // A click outside the list closes it; one into the box's text also
    // hands the box the keyboard, so the name typed next lands there.
    const QPoint inText = text_.mapFromGlobal(global);
    if (!text_.rect().contains(inText) || !text_.isEnabled()) return false;
    if (refreshed_) CloseKeepingText();
    else box_.hidePopup();
    text_.setFocus(Qt::MouseFocusReason);
    text_.setCursorPosition(text_.cursorPositionAt(inText));
    return true;
  }
  if (!refreshed_) return false;
  if (e->type() == QEvent::KeyPress && watched == view_) {
    const int key = static_cast<const QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      CloseKeepingText();
      return true;
    }
    return false;
  }
  if ((e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::MouseButtonPress) &&
      watched == viewport_) {
    CloseKeepingText();
    return true;
  }
  return false;
}

}  // namespace app
