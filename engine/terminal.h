#pragma once
// Whether an output stream is an interactive terminal that can show the
// progress bar (a carriage return and the "erase line" escape sequence).
#include <cstdio>

namespace engine {

// On Windows this also turns on the console's handling of escape sequences.
bool IsTerminal(std::FILE* stream);

}  // namespace engine
