#pragma once
// The boxes the windows show: questions, results with their advice and
// details, errors, About; the file dialogs. Every box takes Return (the
// default button) and Escape (No, or close).
#include <windows.h>

#include <optional>
#include <string>

#include "window/texts.h"

namespace winapp {

// Counts the boxes open on this thread (the port list does not open its
// drop-down over one).
int OpenBoxes();

// A Confirm box with "Yes" and "No" (no access letters; Escape answers No).
bool Ask(HWND owner, const window::TQuestion& question);
// Closes the open Confirm box as if answered No (its reason has gone).
void WithdrawQuestion();
void ShowBox(HWND owner, const window::TBox& box, const std::string& title);
std::optional<std::wstring> OpenFileDialog(HWND owner);
std::optional<std::wstring> SaveFileDialog(HWND owner, const std::wstring& suggested);

}  // namespace winapp
