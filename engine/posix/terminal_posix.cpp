#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "engine/terminal.h"

namespace engine {

bool IsTerminal(std::FILE* stream) {
  // TERM=dumb (an editor's shell, a serial console) shows escape sequences
  // as text: such a terminal gets plain lines.
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return isatty(fileno(stream)) == 1;
}

std::size_t TerminalColumns(std::FILE* stream) {
  winsize ws{};
  return ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

}  // namespace engine
