// The overview window: rows per catalogue state and the column fitting.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTimer>

#include "fakes.h"

namespace {

using apptest::TRig;

// Cells are read up to columnCount(), so comparing the result with a QStringList checks the number
// of columns as well as their texts. The row must exist: topLevelItem() gives null past the end,
// and the text() call would then go through a null pointer.
QStringList Row(QTreeWidget& list, int r) {
  QStringList cells;
  for (int c = 0; c < list.columnCount(); ++c) cells << list.topLevelItem(r)->text(c);
  return cells;
}

const QStringList kBuiltIn2{"SD CARD", "2.10", "F5340 SD", "B5", "28.05.2014 09:04:40", "2.1"};
const QStringList kBuiltIn1{"SD CARD", "1.04", "F1611 SD", "B3", "24.07.2012 17:19:26", "2.0"};

TEST(Overview, RowsFollowTheSelectedImage) {
  firmware::TBl3FileHeader file;
  file.tarvo_class = 26122;
  file.tarvo_verH = 3;
  file.tarvo_verL = 5;
  file.tarvo_platform = 999;
  file.tarvo_print = 17;
  file.tarvo_date = "file date";
  file.tarvo_bl = 3;
  file.tarvo_bl_ver = 7;
  // The low version part is padded to two digits, so 3 and 5 give "3.05", while the BL pair 3 and
  // 7 stays unpadded as "3.7". Platform 999 comes out as a question mark.
  const QStringList fileRow{"SD CARD", "3.05", "?", "B5", "file date", "3.7"};
  struct Case {
    int selected;
    std::vector<QStringList> rows;
  } cases[] = {
      {-1, {kBuiltIn2, kBuiltIn1}},
      {0, {fileRow, kBuiltIn2, kBuiltIn1}},
      {1, {kBuiltIn2, kBuiltIn1}},  // a loaded file shows only while it is selected
      {2, {kBuiltIn2, kBuiltIn1}},
  };
  TRig rig(true);
  app::TfrmInfo& info = rig.Info();
  // Set once for all cases, so the cases other than 0 prove that a header already in the catalogue
  // stays out of the list.
  rig.Main().Context().Catalogue.FileHeader = file;
  EXPECT_EQ(info.windowTitle(), "Overview");
  QStringList captions;
  for (int c = 0; c < info.ListView1->columnCount(); ++c) captions << info.ListView1->headerItem()->text(c);
  EXPECT_EQ(captions, (QStringList{"Firmware", "Version", "Platform", "Print", "Date", "BL"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    // One window serves all cases, and Prepare reads the selection anew. Going from case 0 to case
    // 1 must drop from three rows to two, which would fail if old rows were left behind.
    rig.Main().Context().Catalogue.SelectedImage = c.selected;
    info.Prepare(10, 20, 200);
    // Must stop the test on a mismatch, because Row() below relies on these rows existing.
    ASSERT_EQ(info.ListView1->topLevelItemCount(), static_cast<int>(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(Row(*info.ListView1, static_cast<int>(r)), c.rows[r]);
  }
}

TEST(Overview, ColumnsFitCaptionsAndCellsAndSizeTheWindow) {
  TRig rig(true);
  app::TfrmInfo& info = rig.Info();
  QTreeWidget& list = *info.ListView1;
  info.Prepare(10, 20, 200);
  const int narrowDate = list.columnWidth(4);
  int sum = 0;
  for (int c = 0; c < list.columnCount(); ++c) {
    SCOPED_TRACE(c);
    const int w = list.columnWidth(c);
    sum += w;
    EXPECT_GE(w, list.header()->sectionSizeHint(c) + 5);
    const int textWidth = list.fontMetrics().horizontalAdvance(list.topLevelItem(0)->text(c));
    EXPECT_GT(w, textWidth + 5);
  }
  // Fitting columns that already fit must change nothing: the second call returns the same sum
  // that Prepare left behind.
  EXPECT_EQ(app::FitColumns(list), sum);
  EXPECT_EQ(info.width(), sum + 30);
  EXPECT_EQ(info.pos(), QPoint(10, 20));
  EXPECT_EQ(info.height(), 200);

  // A longer date widens the column and the window on the next showing.
  rig.Main().Context().Catalogue.FileHeader.tarvo_date = "a date text far longer than any built-in one";
  // Without this selection the row with the long date would not be listed and the column would
  // keep its width.
  rig.Main().Context().Catalogue.SelectedImage = 0;
  info.Prepare(10, 20, 200);
  EXPECT_GT(list.columnWidth(4), narrowDate);
  EXPECT_EQ(info.width(), app::FitColumns(list) + 30);
}

TEST(Overview, FirmwareMenuOpensOverTheMainWindow) {
  TRig rig(true);
  app::TfrmMain& m = rig.Main();
  m.show();
  ASSERT_TRUE(apptest::WaitFor([&] { return m.isVisible(); }));
  QRect seen;
  // Queued before the trigger, since the overview holds up trigger() until it is closed. The timer
  // fires while the window is open, notes its frame and accepts it, which lets the test go on.
  QTimer::singleShot(0, &m, [&] {
    seen = rig.Info().frameGeometry();
    rig.Info().accept();
  });
  m.menInfoFirmware->trigger();
  const QRect outer = m.frameGeometry();
  EXPECT_EQ(seen.topLeft(), outer.topLeft());
  EXPECT_EQ(seen.height(), outer.height());
  EXPECT_EQ(rig.Info().ListView1->topLevelItemCount(), 2);
}

}  // namespace
