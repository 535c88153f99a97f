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

  QTreeWidget* ListView1;
  QWidget* Panel1;
  QPushButton* Button1;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ApplyOuterHeight();

  int outerHeight_ = 0;
  const firmware::TFirmwareCatalogue& catalogue_;
};

}  // namespace app
