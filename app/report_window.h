#pragma once
// The report window "Report": a time-stamped log of the current run, glued
// below the main window.
#include <QPlainTextEdit>
#include <QStringList>
#include <QTime>
#include <QWidget>
#include <functional>

class QAction;

namespace app {

class IDialogs;

// "hh-nn-ss -> text".
QString ReportLine(const QTime& time, const QString& text);

class TfrmProtocol final : public QWidget {
 public:
  // Creation: placed below `main`, empty, visible exactly when internalLevel > 0.
  // `dialogs` asks for the file of "Save report..." and shows its errors.
  TfrmProtocol(QWidget& main, int internalLevel, IDialogs* dialogs = nullptr);

  // Adds `sLine` stamped with the time now.
  void Add(const QString& sLine);
  // Adds a line already stamped ("hh-nn-ss -> text").
  void AddLine(const QString& line);
  void Clear();
  QStringList Lines() const;

  // Left, top and width from the main window's outer frame, the design
  // height (less where the screen ends sooner). Creation does
  // this, and the main window again once it is first shown, when its frame
  // is known.
  void PlaceBelow(const QWidget& main);
  // The outer height PlaceBelow gives the window where the screen has room.
  int PlacedFrameHeight() const;
  // Puts the window back under `main` if it has left that place; keeps its
  // size unless the screen is too small for it there.
  void FollowMain(const QWidget& main);

  // "Save report...": asks for a file and writes the lines as shown.
  void SaveReportClick();
  // Writes the header, an empty line and the lines to `path`; false with
  // `error` set when that failed
  // (an existing file is then left as it was).
  bool SaveReport(const QString& path, QString& error) const;

  // The lines a saved report starts with (what was updated, where, with
  // what); none when empty.
  std::function<QStringList()> Header;

  // Called with every line added (after it is shown); for scripts.
  std::function<void(const QString& line)> OnLine;

  QPlainTextEdit* Memo1;
  QAction* actSave;

 protected:
  // The window has no close: the program alone ends it.
  void closeEvent(QCloseEvent* e) override;

 private:
  void ShowContextMenu(const QPoint& at);
  // Inside the screen's available area: shorter, then higher, where the
  // place below the main window does not fit.
  void KeepOnScreen(const QWidget& main);
  // Wide enough for `line` without a horizontal scroll, as far as the screen allows.
  void WidenFor(const QString& line);
  void FitWidth();

  IDialogs* dialogs_;
  int lineWidth_ = 0;  // the window width that shows the widest line so far whole
};

}  // namespace app
