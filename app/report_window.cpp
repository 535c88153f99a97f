#include "app/report_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QtMath>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "window/report_log.h"

namespace app {
namespace {

constexpr int kDesignHeight = 186;  // at 96 dpi
constexpr int kMinimumHeight = 80;  // a few lines in sight

}  // namespace

QString ReportLine(const QTime& time, const QString& text) {
  return QString::fromStdString(
      window::ReportLine({time.hour(), time.minute(), time.second()}, text.toStdString()));
}

TfrmProtocol::TfrmProtocol(QWidget& main, int internalLevel, IDialogs* dialogs)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), dialogs_(dialogs) {
  // Title bar without close, minimise or maximise: only the program ends it.
  setWindowTitle("Report");
  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Memo1, &QWidget::customContextMenuRequested, this, &TfrmProtocol::ShowContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);

  actSave = new QAction("Save report...", this);
  actSave->setShortcut(QKeySequence::Save);
  actSave->setShortcutContext(Qt::WindowShortcut);
  connect(actSave, &QAction::triggered, this, &TfrmProtocol::SaveReportClick);
  addAction(actSave);

  resize(width(), kDesignHeight);
  PlaceBelow(main);
  Clear();
  if (internalLevel > 0) show();
}

void TfrmProtocol::Add(const QString& sLine) { AddLine(ReportLine(QTime::currentTime(), sLine)); }

void TfrmProtocol::AddLine(const QString& line) {
  Memo1->appendPlainText(line);
  WidenFor(line);
  // The newest line in sight with its time stamp: caret at the start of the
  // last line, the view at the bottom and fully left, whatever width the
  // lines before had.
  QTextCursor caret(Memo1->document()->lastBlock());
  Memo1->setTextCursor(caret);
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
  Memo1->horizontalScrollBar()->setValue(0);
  if (OnLine) OnLine(line);
}

void TfrmProtocol::Clear() { Memo1->clear(); }

QStringList TfrmProtocol::Lines() const {
  if (Memo1->document()->isEmpty()) return {};
  return Memo1->toPlainText().split('\n');
}

void TfrmProtocol::PlaceBelow(const QWidget& main) {
  const QRect outer = main.frameGeometry();
  const int frameWidth = frameGeometry().width() - width();
  resize(outer.width() - frameWidth, kDesignHeight);
  move(outer.left(), outer.top() + outer.height());
  FitWidth();
  KeepOnScreen(main);
}

int TfrmProtocol::PlacedFrameHeight() const { return frameGeometry().height() - height() + kDesignHeight; }

void TfrmProtocol::FollowMain(const QWidget& main) {
  const QRect outer = main.frameGeometry();
  const QPoint wanted(outer.left(), outer.top() + outer.height());
  if (pos() != wanted) move(wanted);
  KeepOnScreen(main);
}

void TfrmProtocol::KeepOnScreen(const QWidget& main) {
  const QScreen* screen = main.screen();
  if (!screen) return;
  const QRect avail = screen->availableGeometry();
  const int frameHeight = frameGeometry().height() - height();
  const int minimum = std::min(height(), std::max(minimumSizeHint().height(), kMinimumHeight));
  // Too low for the screen: shorter first, down to a few lines; then up,
  // over the main window's lower edge if it must be.
  const int room = avail.y() + avail.height() - (y() + frameHeight);
  if (room < height()) resize(width(), std::max(room, minimum));
  const int lowest = avail.y() + avail.height() - frameHeight - height();
  if (y() > lowest) move(x(), std::max(avail.y(), lowest));
  // Widened for a long line earlier: no wider than the room to the right.
  const int frameWidth = frameGeometry().width() - width();
  const int roomRight = avail.x() + avail.width() - x() - frameWidth;
  if (width() > roomRight && roomRight >= minimumSizeHint().width()) resize(roomRight, height());
}

void TfrmProtocol::WidenFor(const QString& line) {
  const int margins = 2 * (qCeil(Memo1->document()->documentMargin()) + Memo1->frameWidth()) + 4;
  const int wanted = Memo1->fontMetrics().horizontalAdvance(line) + margins + width() - Memo1->viewport()->width();
  lineWidth_ = std::max(lineWidth_, wanted);
  FitWidth();
}

void TfrmProtocol::FitWidth() {
  const QScreen* screen = this->screen();
  if (!screen || !isVisible() || lineWidth_ <= width()) return;
  // Wider to the right, never past the screen's edge; the rest scrolls.
  const QRect avail = screen->availableGeometry();
  const int frameWidth = frameGeometry().width() - width();
  const int room = avail.x() + avail.width() - x() - frameWidth;
  const int wider = std::min(lineWidth_, room);
  if (wider > width()) resize(wider, height());
}

void TfrmProtocol::closeEvent(QCloseEvent* e) {
  // A window manager may offer a close (button, Alt+F4) despite the hints;
  // the report of the run must stay in sight.
  e->ignore();
}

void TfrmProtocol::ShowContextMenu(const QPoint& at) {
  std::unique_ptr<QMenu> menu(Memo1->createStandardContextMenu(at));
  menu->addSeparator();
  menu->addAction(actSave);
  menu->exec(Memo1->viewport()->mapToGlobal(at));
}

void TfrmProtocol::SaveReportClick() {
  if (!dialogs_) return;
  const QString suggested =
      QDir::home().filePath("report-" + QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss") + ".txt");
  const std::optional<QString> path = dialogs_->SaveFile(suggested);
  if (!path) return;
  QString error;
  if (!SaveReport(*path, error))
    dialogs_->Error(QString("The report cannot be saved to \"%1\":\n%2").arg(*path, error));
}

bool TfrmProtocol::SaveReport(const QString& path, QString& error) const {
  // Written aside and renamed at the end: a failed save leaves nothing half
  // written in place of the file chosen.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString();
    return false;
  }
  std::vector<std::string> header, lines;
  for (const QString& l : Header ? Header() : QStringList()) header.push_back(l.toStdString());
  for (const QString& l : Lines()) lines.push_back(l.toStdString());
  const std::string bytes = window::ReportFileText(header, lines);
  const QByteArray text(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (file.write(text) != text.size() || !file.commit()) {
    error = file.errorString();
    file.cancelWriting();
    return false;
  }
  return true;
}

}  // namespace app
