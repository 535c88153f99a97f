#pragma once
// Texts that may be wider than their place, above all port paths: cut in the
// middle with an ellipsis, so both the start and the name at the end stay
// readable. The whole text stays in the widget (text()) and its tool tip.
#include <QLabel>
#include <QLineEdit>

namespace app {

// `text` cut in the middle to fit `width` pixels of `metrics`.
QString ElideMiddle(const QFontMetrics& metrics, const QString& text, int width);

// A label that shows its text cut in the middle when it does not fit.
class TElidedLabel final : public QLabel {
 public:
  explicit TElidedLabel(QWidget* parent = nullptr);
  // What is drawn at the present width.
  QString ShownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// The port box's text field: while it has no focus a long text shows cut in
// the middle; editing shows the whole text.
class TElidedLineEdit final : public QLineEdit {
 public:
  explicit TElidedLineEdit(QWidget* parent = nullptr);
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QRect TextRect() const;
};

}  // namespace app
