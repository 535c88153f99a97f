#pragma once
// The port box's drop-down list as the window logic wants it (window/port_box.h):
// a list opened by a refresh shows the change and never changes the target
// (it highlights the port in the box, or none; Return, Escape or a click
// close it with the box as it was), and a click into the box's text while
// any list is open gives the box the keyboard.
#include <QObject>
#include <QString>

class QComboBox;
class QLineEdit;
class QWidget;

namespace app {

class TPortPopup final : public QObject {
 public:
  TPortPopup(QComboBox& box, QLineEdit& text);

  // Opens the list to show a refreshed list, the box's text kept.
  void ShowRefreshed();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Closes the list; the box's text as it was when the refresh opened it.
  void CloseKeepingText();

  QComboBox& box_;
  QLineEdit& text_;
  // The list's parts, taken once: the filter also sees their events while
  // the box is being destroyed, when the box may no longer be asked.
  QObject* view_;
  QObject* viewport_;
  QWidget* frame_;
  bool refreshed_ = false;  // the open list was opened by a refresh
  QString kept_;
};

}  // namespace app
