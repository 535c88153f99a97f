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

bool Ask(HWND owner, const window::TQuestion& question);
void ShowBox(HWND owner, const window::TBox& box, const std::string& title);
std::optional<std::wstring> OpenFileDialog(HWND owner);
std::optional<std::wstring> SaveFileDialog(HWND owner, const std::wstring& suggested);

}  // namespace winapp
