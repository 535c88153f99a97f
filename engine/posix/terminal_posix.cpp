#include <sys/ioctl.h>
#include <unistd.h>

#include "engine/terminal.h"

namespace engine {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

std::size_t TerminalColumns(std::FILE* stream) {
  winsize ws{};
  return ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

}  // namespace engine
