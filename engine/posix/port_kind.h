#pragma once
// What may be opened as a serial port: checked from the name alone, before
// anything is opened, since opening some devices acts (a watchdog starts its
// timer, a terminal gets frames written into it).
#include <string>

namespace engine {

// True when `path` names a character device of the tty subsystem (through
// sysfs) or a pseudo-terminal slave, and is not a terminal this process
// talks to: its controlling terminal, a terminal on descriptor 0, 1 or 2,
// /dev/tty, /dev/console, /dev/ptmx, a virtual console (/dev/tty0..63), a
// kernel console, or the controlling terminal of any session (someone's
// shell in a terminal window). False, with `error` saying why, otherwise.
bool CheckPortKind(const std::string& path, std::string& error);

// True when `path` (links followed) is a pseudo-terminal slave.
bool IsPseudoTerminal(const std::string& path);

}  // namespace engine
