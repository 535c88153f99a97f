#include <unistd.h>

#include "engine/terminal.h"

namespace engine {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace engine
