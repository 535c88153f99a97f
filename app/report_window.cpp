#include "app/report_window.h"

#include <QTextCursor>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int kDesignHeight = 186;  // at 96 dpi

}  // namespace

QString ReportLine(const QTime& time, const QString& text) {
  return time.toString("hh-mm-ss") + " -> " + text;
}

TfrmProtocol::TfrmProtocol(QWidget& main, int internalLevel)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  // Title bar without close, minimise or maximise: only the program ends it.
  setWindowTitle("Report");
  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);

  resize(width(), kDesignHeight);
  PlaceBelow(main);
  Clear();
  if (internalLevel > 0) show();
}

void TfrmProtocol::Add(const QString& sLine) {
  Memo1->appendPlainText(ReportLine(QTime::currentTime(), sLine));
  // Keep the newest line in sight.
  Memo1->moveCursor(QTextCursor::End);
  Memo1->ensureCursorVisible();
}

void TfrmProtocol::Clear() { Memo1->clear(); }

QStringList TfrmProtocol::Lines() const {
  if (Memo1->document()->isEmpty()) return {};
  return Memo1->toPlainText().split('\n');
}

void TfrmProtocol::PlaceBelow(const QWidget& main) {
  const QRect outer = main.frameGeometry();
  const int frameWidth = frameGeometry().width() - width();
  resize(outer.width() - frameWidth, height());
  move(outer.left(), outer.top() + outer.height());
}

void TfrmProtocol::FollowMain(const QWidget& main) {
  const QRect outer = main.frameGeometry();
  const QPoint wanted(outer.left(), outer.top() + outer.height());
  if (pos() != wanted) move(wanted);
}

}  // namespace app
