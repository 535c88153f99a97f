#pragma once
// Whether an output stream is an interactive terminal that can show the
// progress bar (a carriage return and the "erase line" escape sequence).
#include <cstddef>
#include <cstdio>

namespace engine {

// On Windows this also turns on the console's handling of escape sequences;
// on POSIX a terminal with TERM=dumb is not one.
bool IsTerminal(std::FILE* stream);

// How many columns the terminal behind `stream` shows; 0 when unknown.
std::size_t TerminalColumns(std::FILE* stream);

}  // namespace engine
