#include "engine/posix/port_path.h"

#include <cstring>

namespace engine {

std::string PortPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r: returns a pointer that may or may not be buf.
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace engine
