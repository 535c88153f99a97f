#include "app/dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>

#include "engine/reactions.h"
#include "window/keys.h"

namespace app {
namespace {

constexpr int kAboutIcon = 64;
constexpr int kAboutSlack = 12;  // room for the text's own margins
// What a window manager's frame may add around a box (title bar, borders).
constexpr QSize kFrameReserve(24, 48);

}  // namespace

bool TQtDialogs::Confirm(const QString& text) { return Ask(text, true); }

bool TQtDialogs::ConfirmDefaultNo(const QString& text) { return Ask(text, false); }

bool TQtDialogs::Ask(const QString& text, bool yesIsDefault) {
  // Our own captions, whatever language Qt's standard buttons would speak.
  QMessageBox box(QMessageBox::Question, "Confirm", text, QMessageBox::NoButton, owner_);
  // No access letters: a letter typed at the box answers nothing.
  QPushButton* yes = box.addButton(window::kYesCaption, QMessageBox::YesRole);
  QPushButton* no = box.addButton(window::kNoCaption, QMessageBox::NoRole);
  box.setDefaultButton(yesIsDefault ? yes : no);
  box.setEscapeButton(no);  // closing the box counts as No
  QMessageBox* const outer = asking_;
  asking_ = &box;
  box.exec();
  asking_ = outer;
  return !box.property("withdrawn").toBool() && box.clickedButton() == yes;
}

void TQtDialogs::WithdrawQuestion() {
  // The box goes at once; its loop returns once the boxes over it are closed.
  if (!asking_) return;
  asking_->setProperty("withdrawn", true);
  asking_->done(QDialog::Rejected);
}

void IDialogs::ShowBox(const window::TBox& box) {
  const QString text = QString::fromStdString(box.text);
  if (box.icon == window::TBoxIcon::Error) Error(text);
  else if (!box.advice.empty())
    InfoWithAdvice(text, QString::fromStdString(box.advice), QString::fromStdString(box.details));
  else if (!box.details.empty()) InfoWithDetails(text, QString::fromStdString(box.details));
  else Info(text);
}

void TQtDialogs::Show(int icon, const QString& text, const QString& advice, const QString& details) {
  QMessageBox box(static_cast<QMessageBox::Icon>(icon), engine::kAppTitle, text, QMessageBox::Ok, owner_);
  if (!advice.isEmpty()) {
    box.setInformativeText(advice);
    // The advice is in sight already; the details keep the rest.
    QStringList rest = details.split('\n');
    rest.removeAll(advice);
    if (!rest.join(QString()).trimmed().isEmpty()) box.setDetailedText(rest.join('\n'));
  } else if (!details.isEmpty()) {
    box.setDetailedText(details);
  }
  box.exec();
}

void TQtDialogs::Info(const QString& text) { Show(QMessageBox::NoIcon, text, {}, {}); }

void TQtDialogs::InfoWithDetails(const QString& text, const QString& details) {
  Show(QMessageBox::NoIcon, text, {}, details);
}

void TQtDialogs::InfoWithAdvice(const QString& text, const QString& advice, const QString& details) {
  Show(QMessageBox::NoIcon, text, advice, details);
}

void TQtDialogs::ShowBox(const window::TBox& box) {
  if (box.icon == window::TBoxIcon::Error) {
    Error(QString::fromStdString(box.text));
    return;
  }
  // A result says at a glance whether it went well.
  Show(box.icon == window::TBoxIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
       QString::fromStdString(box.text), QString::fromStdString(box.advice), QString::fromStdString(box.details));
}

void TQtDialogs::Error(const QString& text) {
  QMessageBox box(QMessageBox::Critical, engine::kAppTitle, text, QMessageBox::Ok, owner_);
  box.exec();
}

void TQtDialogs::About(const QString& text) {
  QDialog box(owner_);
  box.setObjectName("About");
  box.setWindowTitle("About");
  auto* icon = new QLabel(&box);
  icon->setPixmap(QApplication::windowIcon().pixmap(kAboutIcon, kAboutIcon));
  icon->setAlignment(Qt::AlignTop);
  auto* body = new QTextBrowser(&box);
  body->setObjectName("AboutText");
  body->setFrameShape(QFrame::NoFrame);
  body->setOpenLinks(false);
  body->setHtml(text);
  body->viewport()->setAutoFillBackground(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  auto* grid = new QGridLayout(&box);
  grid->addWidget(icon, 0, 0);
  grid->addWidget(body, 0, 1);
  grid->addWidget(buttons, 1, 0, 1, 2);
  // The whole text where the screen has room; beyond that the box stays
  // inside the screen with its frame: the lines wrap, then the text scrolls.
  const QScreen* screen = owner_ && owner_->screen() ? owner_->screen() : QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
  const QSize room = avail.size() - kFrameReserve;
  const QMargins m = grid->contentsMargins();
  const int spacing = std::max(0, grid->spacing());
  const int chromeWidth = m.left() + m.right() + kAboutIcon + spacing + 2 * kAboutSlack;
  QTextDocument* doc = body->document();
  doc->setTextWidth(std::min(doc->idealWidth(), static_cast<qreal>(std::max(1, room.width() - chromeWidth))));
  const QSize wanted(chromeWidth + static_cast<int>(doc->size().width()),
                     m.top() + m.bottom() + spacing + buttons->sizeHint().height() +
                         static_cast<int>(doc->size().height()) + 2 * kAboutSlack);
  box.resize(wanted.boundedTo(room));
  box.move(avail.x() + (room.width() - box.width()) / 2, avail.y() + (room.height() - box.height()) / 2);
  buttons->button(QDialogButtonBox::Ok)->setFocus();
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
