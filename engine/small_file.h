#pragma once
// Reading a small file whole without ever waiting on it: a FIFO, a device or
// a file swapped in after a look at its path is refused on the open file and
// never read. A configuration file is refused as well when someone other than
// its owner could have written it, as ssh treats its own. One implementation
// per platform.
#include <cstddef>
#include <string>

namespace engine {

struct TSmallFile {
  bool missing = false;  // nothing at the path: no error
  std::string text;      // the file's bytes, when it was read
  std::string error;     // why it was not read ("it is a FIFO, not a regular file; ..."); empty when read or missing
  std::string fix;       // a command that mends `error`, where there is one
  bool othersMayRead = false;  // group or others may read it (never on Windows)
};

// The regular file at `path` (links followed), opened without blocking and
// refused when it holds more than `maxBytes`.
TSmallFile ReadSmallFile(const std::string& path, size_t maxBytes);

// The same for a file that decides what the program runs: refused also when
// it or a folder above it is writable by group or others, or belongs to
// anyone but root or this user (a root folder with the sticky bit, /tmp, is
// safe: nobody else can replace what is ours in it).
TSmallFile ReadConfigFile(const std::string& path, size_t maxBytes);

}  // namespace engine
