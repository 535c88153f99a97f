#include "app/dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "engine/reactions.h"

namespace app {

bool TQtDialogs::Confirm(const QString& text) { return Ask(text, true); }

bool TQtDialogs::ConfirmDefaultNo(const QString& text) { return Ask(text, false); }

bool TQtDialogs::Ask(const QString& text, bool yesIsDefault) {
  // Our own captions, whatever language Qt's standard buttons would speak.
  QMessageBox box(QMessageBox::Question, "Confirm", text, QMessageBox::NoButton, owner_);
  QPushButton* yes = box.addButton("Yes", QMessageBox::YesRole);
  QPushButton* no = box.addButton("No", QMessageBox::NoRole);
  box.setDefaultButton(yesIsDefault ? yes : no);
  box.setEscapeButton(no);  // closing the box counts as No
  box.exec();
  return box.clickedButton() == yes;
}

void TQtDialogs::Info(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, engine::kAppTitle, text, QMessageBox::Ok, owner_);
  box.exec();
}

void TQtDialogs::InfoWithDetails(const QString& text, const QString& details) {
  QMessageBox box(QMessageBox::NoIcon, engine::kAppTitle, text, QMessageBox::Ok, owner_);
  box.setDetailedText(details);
  box.exec();
}

void TQtDialogs::InfoWithAdvice(const QString& text, const QString& advice, const QString& details) {
  QMessageBox box(QMessageBox::NoIcon, engine::kAppTitle, text, QMessageBox::Ok, owner_);
  box.setInformativeText(advice);
  // The advice is in sight already; the details keep the rest.
  QStringList rest = details.split('\n');
  rest.removeAll(advice);
  if (!rest.join(QString()).trimmed().isEmpty()) box.setDetailedText(rest.join('\n'));
  box.exec();
}

void TQtDialogs::Error(const QString& text) {
  QMessageBox box(QMessageBox::Critical, engine::kAppTitle, text, QMessageBox::Ok, owner_);
  box.exec();
}

void TQtDialogs::About(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, "About", text, QMessageBox::Ok, owner_);
  box.setTextFormat(Qt::RichText);
  box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  box.exec();
}

std::optional<QString> TQtDialogs::OpenFile() {
  // Starts at the program file itself; no filter.
  const QString path =
      QFileDialog::getOpenFileName(owner_, QString(), QCoreApplication::applicationFilePath());
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<QString> TQtDialogs::SaveFile(const QString& suggested) {
  const QString path = QFileDialog::getSaveFileName(owner_, "Save report", suggested,
                                                    "Text files (*.txt);;All files (*)");
  if (path.isEmpty()) return std::nullopt;
  return path;
}

void TQtDialogs::Beep() { QApplication::beep(); }

}  // namespace app
