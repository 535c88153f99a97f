#include "app/overview_window.h"

#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/overview.h"
#include "firmware/visible_text.h"

namespace app {
namespace {

// Design sizes at 96 dpi.
constexpr int kPanelHeight = 37;
constexpr int kExtraWidth = 30;
constexpr int kColumnMargin = 5;

}  // namespace

int FitColumns(QTreeWidget& list) {
  int sum = 0;
  for (int i = 0; i < list.columnCount(); ++i) {
    const int caption = list.header()->sectionSizeHint(i);
    // QTreeView hides this public base function; the widest cell text.
    const int cells = std::max(0, static_cast<const QAbstractItemView&>(list).sizeHintForColumn(i));
    list.setColumnWidth(i, std::max(caption, cells) + kColumnMargin);
    sum += list.columnWidth(i);
  }
  return sum;
}

TfrmInfo::TfrmInfo(const firmware::TFirmwareCatalogue& catalogue, QWidget* parent)
    : QDialog(parent), catalogue_(catalogue) {
  setWindowTitle("Overview");
  ListView1 = new QTreeWidget(this);
  ListView1->setRootIsDecorated(false);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->header()->setSectionsClickable(false);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionResizeMode(QHeaderView::Interactive);
  QStringList captions;
  for (const std::string& c : engine::OverviewColumns()) captions << QString::fromStdString(c);
  ListView1->setHeaderLabels(captions);

  Panel1 = new QWidget(this);
  Panel1->setFixedHeight(kPanelHeight);
  Button1 = new QPushButton("OK", Panel1);
  Button1->setGeometry(13, 7, 98, 24);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ListView1);
  layout->addWidget(Panel1);
  resize(318, 209);
}

void TfrmInfo::AddHeaderRow(const firmware::TBl3FileHeader& header) {
  QStringList cells;
  // The date is the file's own text.
  for (const std::string& c : engine::OverviewRow(header)) cells << QString::fromStdString(firmware::VisibleText(c));
  ListView1->addTopLevelItem(new QTreeWidgetItem(cells));
}

void TfrmInfo::Prepare(int aLeft, int aTop, int aHeight) {
  ListView1->clear();
  for (int32_t index : engine::OverviewImages(catalogue_))
    AddHeaderRow(catalogue_.ImageHeader(index));
  move(aLeft, aTop);
  outerHeight_ = aHeight;
  resize(FitColumns(*ListView1) + kExtraWidth, height());
  ApplyOuterHeight();
  Button1->setFocus();
}

void TfrmInfo::ApplyOuterHeight() {
  // The own frame is only known once the window manager has framed the
  // shown window; until then the frame it had last time, or before the first
  // showing the frame of the window we open over, stands in.
  int frameHeight = frameGeometry().height() - height();
  frameKnown_ = frameHeight > 0;
  if (frameKnown_) lastFrameHeight_ = frameHeight;
  else frameHeight = lastFrameHeight_ > 0 ? lastFrameHeight_ : frameHeightHint_;
  resize(width(), outerHeight_ - frameHeight);
}

void TfrmInfo::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  frameKnown_ = false;
  if (outerHeight_ > 0) ApplyOuterHeight();
}

void TfrmInfo::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  // Framing moves the client window: correct the height once if the frame
  // differs from the one assumed.
  if (isVisible() && !frameKnown_ && outerHeight_ > 0) ApplyOuterHeight();
}

int TfrmInfo::Execute(int aLeft, int aTop, int aHeight) {
  Prepare(aLeft, aTop, aHeight);
  return exec();
}

}  // namespace app
