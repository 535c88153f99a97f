/*
 * Turns a port name into a device path and into a key that is equal for two names of one device,
 * and words errno values.
 */
#include "engine/posix/port_path.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "engine/port_list.h"

namespace engine {

std::string PortPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

std::string PortIdentity(const std::string& name) {
  const std::string path = PortPath(name);
  struct stat st{};
  // stat follows links, so a link and the node it leads to give the same device number.
  if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
    return "device " + std::to_string(st.st_rdev);
  return "path " + std::filesystem::path(path).lexically_normal().string();
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r: returns a pointer that may or may not be buf.
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace engine
