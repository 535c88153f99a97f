#pragma once
// The boxes and signals the main window shows the operator, behind an
// interface so tests can answer them.
#include <QString>
#include <optional>

#include "window/texts.h"

class QMessageBox;
class QWidget;

namespace app {

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // "Confirm" box with "Yes" and "No"; true only for Yes.
  virtual bool Confirm(const QString& text) = 0;
  // The same box for a question whose Yes abandons work: No is the default
  // button, so Return alone keeps the work going.
  virtual bool ConfirmDefaultNo(const QString& text) { return Confirm(text); }
  // Closes the open Confirm box as if answered No (its reason has gone).
  virtual void WithdrawQuestion() {}
  // Modal information box with OK.
  virtual void Info(const QString& text) = 0;
  // The same box with `details` behind a "Show Details..." button.
  virtual void InfoWithDetails(const QString& text, const QString& details) = 0;
  // The box with `advice` in sight below `text` (what to do now) and
  // `details` (which may repeat the advice) behind "Show Details...".
  virtual void InfoWithAdvice(const QString& text, const QString& advice, const QString& details) {
    InfoWithDetails(text, details);
    (void)advice;
  }
  // The general error box for an error that escaped a handler.
  virtual void Error(const QString& text) = 0;
  // A box of the window logic: its icon, text, advice in sight and details.
  // The real boxes show the icon; the rest is as Info, InfoWithDetails,
  // InfoWithAdvice and Error say.
  virtual void ShowBox(const window::TBox& box);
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
  bool ConfirmDefaultNo(const QString& text) override;
  void WithdrawQuestion() override;
  void Info(const QString& text) override;
  void InfoWithDetails(const QString& text, const QString& details) override;
  void InfoWithAdvice(const QString& text, const QString& advice, const QString& details) override;
  void Error(const QString& text) override;
  void ShowBox(const window::TBox& box) override;
  void About(const QString& text) override;
  std::optional<QString> OpenFile() override;
  std::optional<QString> SaveFile(const QString& suggested) override;
  void Beep() override;

 private:
  bool Ask(const QString& text, bool yesIsDefault);
  void Show(int icon, const QString& text, const QString& advice, const QString& details);

  QWidget* owner_;
  QMessageBox* asking_ = nullptr;  // the open Confirm box
};

}  // namespace app
