/*
 * Shows the program's modal boxes: a Yes/No question, a message with optional details, and the
 * dialogs that pick a file to open or save. Each counts itself as open while it runs, so other
 * code can ask whether one is up. Questions and messages use a task dialog and fall back to a
 * message box if that fails. A callback records the question's window, through which
 * WithdrawQuestion can end it as No.
 */
#include "winapp/boxes.h"

#include <commctrl.h>
#include <commdlg.h>

#include <vector>

#include "winapp/wide_text.h"

namespace winapp {
namespace {

// A count, not a flag: a box runs its own message loop, so a second can open before the first
// returns.
int openBoxes = 0;
// The Confirm box open now, and whether its reason has gone.
HWND askingBox = nullptr;
bool askWithdrawn = false;

// Keeps the window on record from creation to destruction; the comparison stops one box's end from
// clearing another's entry.
HRESULT CALLBACK AskCallback(HWND box, UINT notification, WPARAM, LPARAM, LONG_PTR) {
  if (notification == TDN_CREATED) askingBox = box;
  if (notification == TDN_DESTROYED && askingBox == box) askingBox = nullptr;
  return S_OK;
}

// Counts a box for its scope, early returns included. A copy would count down without having
// counted up, so copying is barred.
struct TOpenBox {
  TOpenBox() { ++openBoxes; }
  ~TOpenBox() { --openBoxes; }
  TOpenBox(const TOpenBox&) = delete;
  TOpenBox& operator=(const TOpenBox&) = delete;
};

PCWSTR Icon(window::TBoxIcon icon) {
  switch (icon) {
    case window::TBoxIcon::Warning: return TD_WARNING_ICON;
    case window::TBoxIcon::Error: return TD_ERROR_ICON;
    default: return TD_INFORMATION_ICON;
  }
}

UINT BoxIcon(window::TBoxIcon icon) {
  switch (icon) {
    case window::TBoxIcon::Warning: return MB_ICONWARNING;
    case window::TBoxIcon::Error: return MB_ICONERROR;
    default: return MB_ICONINFORMATION;
  }
}

}  // namespace

int OpenBoxes() { return openBoxes; }

bool Ask(HWND owner, const window::TQuestion& question) {
  const TOpenBox open;
  const std::wstring text = Wide(question.text);
  // Our own buttons: the common ones carry access letters ("&Yes", "&No"),
  // which the box takes without Alt, so a letter typed at it answered. No
  // has the cancel identifier: Escape and the frame's close answer No.
  const std::wstring yes = Wide(window::kYesCaption), no = Wide(window::kNoCaption);
  const TASKDIALOG_BUTTON buttons[] = {{IDYES, yes.c_str()}, {IDCANCEL, no.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_USE_HICON_MAIN;
  config.pButtons = buttons;
  config.cButtons = 2;
  config.pszWindowTitle = L"Confirm";
  // This icon is a handle, which TDF_USE_HICON_MAIN announces; without the flag the field would be
  // read as a resource name.
  config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
  config.pszContent = text.c_str();
  config.nDefaultButton = question.yesIsDefault ? IDYES : IDCANCEL;
  config.pfCallback = AskCallback;
  int pressed = 0;
  // A question can open over another. The outer one's window and mark are set aside and put back
  // after the call, so withdrawing the inner question leaves the outer answer alone.
  const HWND outer = askingBox;
  const bool outerWithdrawn = askWithdrawn;
  askWithdrawn = false;
  const HRESULT shown = TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
  const bool withdrawn = askWithdrawn;
  askingBox = outer;
  askWithdrawn = outerWithdrawn;
  if (SUCCEEDED(shown)) return pressed == IDYES && !withdrawn;
  const UINT flags = MB_YESNO | MB_ICONQUESTION | (question.yesIsDefault ? MB_DEFBUTTON1 : MB_DEFBUTTON2);
  return MessageBoxW(owner, text.c_str(), L"Confirm", flags) == IDYES;
}

// Without a recorded question nothing is marked. Otherwise the mark makes Ask return false even if
// Yes was already pressed, and the click on the cancel button ends the box.
void WithdrawQuestion() {
  if (!askingBox) return;
  askWithdrawn = true;
  SendMessageW(askingBox, TDM_CLICK_BUTTON, IDCANCEL, 0);
}

void ShowBox(HWND owner, const window::TBox& box, const std::string& title) {
  const TOpenBox open;
  std::string content = box.text;
  // What to do now stays in sight; the details are one click away.
  if (!box.advice.empty()) content += "\n\n" + box.advice;
  const std::wstring wideTitle = Wide(title), wideContent = Wide(content), details = Wide(box.details);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = wideTitle.c_str();
  config.pszMainIcon = Icon(box.icon);
  config.pszContent = wideContent.c_str();
  if (!details.empty()) {
    config.pszExpandedInformation = details.c_str();
    config.pszExpandedControlText = L"Hide Details";
    config.pszCollapsedControlText = L"Show Details...";
  }
  if (SUCCEEDED(TaskDialogIndirect(&config, nullptr, nullptr, nullptr))) return;
  // A message box cannot fold text away, so the details follow the content in full.
  const std::wstring all = details.empty() ? wideContent : wideContent + L"\n\n" + details;
  MessageBoxW(owner, all.c_str(), wideTitle.c_str(), MB_OK | BoxIcon(box.icon));
}

std::optional<std::wstring> OpenFileDialog(HWND owner) {
  const TOpenBox open;
  std::vector<wchar_t> file(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // No filter: firmware files come with any name.
  dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
  // Cancelling and a failed dialog both give no name.
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  return std::wstring(file.data());
}

std::optional<std::wstring> SaveFileDialog(HWND owner, const std::wstring& suggested) {
  const TOpenBox open;
  std::vector<wchar_t> file(32768, L'\0');
  // Copies at most 32767 characters and no null; the buffer's last zero stays as the terminator.
  suggested.copy(file.data(), file.size() - 1);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // Captions and patterns alternate, each ended by a null; the literal's own final null closes the
  // list.
  dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files\0*.*\0";
  dialog.lpstrDefExt = L"txt";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::wstring(file.data());
}

}  // namespace winapp
