#pragma once
// What the main window decides without any toolkit: which question guards a
// step, when a refreshed port list may open its drop-down, which exit status
// the program ends with. The Qt window executes these; a Win32 window can too.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/update_context.h"
#include "session/run_result.h"

namespace window {

// The Update button's question, naming the port the run will write (the port
// box's text, already made visible); empty when the mode asks none.
std::string UpdateQuestion(const engine::TSettings& settings, const std::string& portShown);

// Cancel once the controller is being written: the answer No (the default,
// also Escape) lets the write go on. Before programming Cancel stops at once.
inline constexpr const char* kCancelQuestion =
    "Cancel the update?\nThe SD controller's firmware will then be incomplete, and the logger cannot "
    "use its SD card until the update is run again to its end.";
inline bool CancelAsksFirst(bool programmingBegun) { return programmingBegun; }

// After the operator's last key in the port box, this long a refreshed list
// leaves its drop-down closed.
inline constexpr int64_t kTypingQuietMs = 5000;

// What a refresh of the port list finds around the port box.
struct TPortRefresh {
  bool applicationActive = false;  // the program is the active application
  bool running = false;            // a run is under way (the port box is disabled)
  bool windowFree = false;         // the main window is active with nothing of ours over it
  bool portBoxFocused = false;     // the port box has the keyboard
  std::optional<int64_t> msSinceTyped;  // since the operator's last key in the port box; none: never
};

// Whether the refresh opens the drop-down to show the new list. Never while
// the operator is at the box: the open list would take the next keys, and
// Return would put a port in the box that the operator never typed.
bool RefreshOpensDropDown(const TPortRefresh& at);

// The program's exit status when it ends: the status of the session its end
// cut short (20 for a run cancelled by a close or a signal, as in the history),
// 0 when no run was under way.
int ExitStatusAtEnd(bool runCutShort, const session::TRunResult& lastSession);

}  // namespace window
