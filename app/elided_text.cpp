/*
 * Paints text that is too wide with its middle cut out, while the widget's own text stays whole.
 * Both widgets work out the shown text from the present width at each paint, so a resize leaves
 * nothing stale to update.
 */
#include "app/elided_text.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace app {
namespace {

// QLineEdit's own inner margin beside its text.
constexpr int kLineEditMargin = 2;

}  // namespace

QString ElideMiddle(const QFontMetrics& metrics, const QString& text, int width) {
  // Margins can exceed a very narrow widget and make the width negative.
  return metrics.elidedText(text, Qt::ElideMiddle, std::max(0, width));
}

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
  // With Ignored, a long text cannot widen the layout; the label takes whatever width is left.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString TElidedLabel::ShownText() const { return ElideMiddle(fontMetrics(), text(), contentsRect().width()); }

QSize TElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawFrame(&p);
  style()->drawItemText(&p, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                        ShownText(), foregroundRole());
}

TElidedLineEdit::TElidedLineEdit(QWidget* parent) : QLineEdit(parent) {}

// Insets the style's contents rectangle: 100 pixels without text margins leave 96.
QRect TElidedLineEdit::TextRect() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const QMargins m = textMargins();
  return r.adjusted(kLineEditMargin + m.left(), m.top(), -kLineEditMargin - m.right(), -m.bottom());
}

QString TElidedLineEdit::ShownText() const {
  // While editing, the cursor must match the characters on screen.
  if (hasFocus()) return text();
  return ElideMiddle(fontMetrics(), text(), TextRect().width());
}

void TElidedLineEdit::paintEvent(QPaintEvent* e) {
  const QString shown = ShownText();
  // Nothing was cut, so Qt paints, including cursor and selection.
  if (shown == text()) {
    QLineEdit::paintEvent(e);
    return;
  }
  QPainter p(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  // Only the panel: the base paintEvent would draw the whole text as well.
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &p, this);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  p.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace app
