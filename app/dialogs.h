#pragma once
// The boxes and signals the main window shows the operator, behind an
// interface so tests can answer them.
#include <QString>
#include <optional>

class QWidget;

namespace app {

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // "Confirm" box with "Yes" and "No"; true only for Yes.
  virtual bool Confirm(const QString& text) = 0;
  // Modal information box with OK.
  virtual void Info(const QString& text) = 0;
  // The same box with `details` behind a "Show Details..." button.
  virtual void InfoWithDetails(const QString& text, const QString& details) = 0;
  // The general error box for an error that escaped a handler.
  virtual void Error(const QString& text) = 0;
  // The "About" box (rich text).
  virtual void About(const QString& text) = 0;
  // The file-open dialog; nothing when cancelled.
  virtual std::optional<QString> OpenFile() = 0;
  // The file-save dialog starting at `suggested`; nothing when cancelled.
  virtual std::optional<QString> SaveFile(const QString& suggested) = 0;
  virtual void Beep() = 0;
};

// The real boxes, parented to `owner`.
class TQtDialogs final : public IDialogs {
 public:
  explicit TQtDialogs(QWidget* owner) : owner_(owner) {}
  bool Confirm(const QString& text) override;
  void Info(const QString& text) override;
  void InfoWithDetails(const QString& text, const QString& details) override;
  void Error(const QString& text) override;
  void About(const QString& text) override;
  std::optional<QString> OpenFile() override;
  std::optional<QString> SaveFile(const QString& suggested) override;
  void Beep() override;

 private:
  QWidget* owner_;
};

}  // namespace app
