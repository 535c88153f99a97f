#pragma once
// The report window "Report": a time-stamped log of the current run, glued
// below the main window.
#include <QPlainTextEdit>
#include <QStringList>
#include <QTime>
#include <QWidget>

namespace app {

// "hh-nn-ss -> text".
QString ReportLine(const QTime& time, const QString& text);

class TfrmProtocol final : public QWidget {
 public:
  // Creation: placed below `main`, empty, visible exactly when internalLevel > 0.
  TfrmProtocol(QWidget& main, int internalLevel);

  void Add(const QString& sLine);
  void Clear();
  QStringList Lines() const;

  // Left, top and width from the main window's outer frame. Creation does
  // this, and the main window again once it is first shown, when its frame
  // is known.
  void PlaceBelow(const QWidget& main);
  // Puts the window back under `main` if it has left that place; keeps its size.
  void FollowMain(const QWidget& main);

 private:
  QPlainTextEdit* Memo1;
};

}  // namespace app
