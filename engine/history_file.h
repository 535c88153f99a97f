#pragma once
// The system's side of the history file: where it lives by default and how
// one line is appended to it safely while other programs append as well.
// One implementation per platform.
#include <string>

namespace engine {

// Linux: $XDG_STATE_HOME/sdcard_up_date/history.jsonl, else
// $HOME/.local/state/sdcard_up_date/history.jsonl.
// Windows: %LOCALAPPDATA%\sdcard_up_date\history.jsonl.
// Empty when none of these is set.
std::string DefaultHistoryPath();

// What is missing when DefaultHistoryPath() is empty, for a warning.
const char* HistoryPathNeeds();

// Appends `line` (ending in a newline) whole under an exclusive lock,
// creating the folder and the file (private to the user) when missing, and
// flushes it to disk. Waits at most 5 s for the lock. Empty on success, else
// a warning text saying what failed.
std::string AppendHistoryLine(const std::string& path, std::string line);

// Whether a run could be recorded at `path` now, before anything is sent:
// the folder and file can be created, the file is a regular file of the
// user, opens for appending, its lock can be had (5 s at most) and its file
// system has room for a run's lines. Empty when so, else the reason (a
// line of the same kind as AppendHistoryLine's). Creates the file, empty,
// when missing.
std::string CheckHistoryWritable(const std::string& path);

// The room a run's lines need, with a margin for the other writers.
inline constexpr unsigned long long kHistoryRoomBytes = 64 * 1024;

}  // namespace engine
