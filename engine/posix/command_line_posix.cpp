/*
 * Hands arguments and file names through unchanged on this platform.
 */
#include "engine/command_line.h"

namespace engine {

void UseUtf8Arguments(int&, char**&) {}

std::optional<std::string> NativeFileName(const std::string& utf8) { return utf8; }

}  // namespace engine
