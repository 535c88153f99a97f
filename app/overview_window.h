#pragma once
// The overview "Overview": header data of every image the program offers.
#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "firmware/catalogue.h"

namespace app {

// Sizes every column to the larger of its caption and its widest cell, plus
// 5 pixels; returns the sum of the widths.
int FitColumns(QTreeWidget& list);

class TfrmInfo final : public QDialog {
 public:
  explicit TfrmInfo(const firmware::TFirmwareCatalogue& catalogue, QWidget* parent = nullptr);

  // Fills the list, places the window at (aLeft, aTop) with outer height
  // aHeight and width to fit the columns, then shows it modally.
  int Execute(int aLeft, int aTop, int aHeight);
  // Execute without the modal showing.
  void Prepare(int aLeft, int aTop, int aHeight);
  void AddHeaderRow(const firmware::TBl3FileHeader& header);
  // The height of a frame the window manager gives an ordinary window (title
  // bar and borders), used until this window has a frame of its own: its
  // first showing must already have the outer height asked for.
  void SetFrameHeightHint(int pixels) { frameHeightHint_ = pixels; }

  QTreeWidget* ListView1;
  QWidget* Panel1;
  QPushButton* Button1;

 protected:
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  void ApplyOuterHeight();

  int outerHeight_ = 0;
  int frameHeightHint_ = 0;
  int lastFrameHeight_ = 0;
  bool frameKnown_ = false;  // the height was set from this window's own frame
  const firmware::TFirmwareCatalogue& catalogue_;
};

}  // namespace app
