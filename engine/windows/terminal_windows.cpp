#include <io.h>
#include <windows.h>

#include "engine/terminal.h"

namespace engine {

bool IsTerminal(std::FILE* stream) {
  const intptr_t h = _get_osfhandle(_fileno(stream));
  if (h == -1 || h == -2) return false;
  const HANDLE console = reinterpret_cast<HANDLE>(h);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;  // a file, a pipe or NUL
  // The bar erases its line with an escape sequence; a console that cannot
  // show those gets no bar.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::size_t TerminalColumns(std::FILE* stream) {
  const intptr_t h = _get_osfhandle(_fileno(stream));
  if (h == -1 || h == -2) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(h), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace engine
