#pragma once
// The command line as the program's own text (UTF-8) on every system, and a
// file name from it as the system's file functions take it.
#include <optional>
#include <string>

namespace engine {

// On Windows, main's argv is in the system code page, where a character it
// lacks has become a look-alike ("fw-α.fw" arrives as "fw-a.fw") or '?':
// this replaces argc and argv by the arguments of the wide command line
// (GetCommandLineW) in UTF-8, kept for the program's life. Elsewhere argv is
// already the text typed and stays (it may be overwritten in place, to hide
// a password from ps).
void UseUtf8Arguments(int& argc, char**& argv);

// A file name from the command line (UTF-8) as this system opens it:
// unchanged on POSIX; on Windows in the system code page, the one the file
// functions of the engine take, and none when that code page cannot spell it
// exactly (a best-fit look-alike would open another file).
std::optional<std::string> NativeFileName(const std::string& utf8);

}  // namespace engine
