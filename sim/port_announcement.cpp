#include "sim/port_announcement.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "engine/posix/port_enumeration.h"
#include "sim/pty_link.h"

namespace sim {

std::unique_ptr<TPortAnnouncement> TPortAnnouncement::Create(const std::string& linkPath, std::string& error,
                                                             const std::string& suffix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::absolute(linkPath, ec).lexically_normal();
  if (ec) {
    error = linkPath + ": " + ec.message();
    return nullptr;
  }
  if (target.parent_path() == fs::path(engine::SimPortDir()).lexically_normal()) return nullptr;
  std::string path = DefaultLinkPath(error);  // creates the folder
  if (path.empty()) return nullptr;
  path += suffix;
  unlink(path.c_str());  // left behind by a killed simulator of the same pid
  if (symlink(target.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TPortAnnouncement>(new TPortAnnouncement(path, target.string()));
}

TPortAnnouncement::~TPortAnnouncement() {
  // Only our own link: another simulator may have taken the name since.
  char text[PATH_MAX];
  const ssize_t n = readlink(path_.c_str(), text, sizeof text - 1);
  if (n > 0 && std::string(text, static_cast<size_t>(n)) == target_) unlink(path_.c_str());
}

}  // namespace sim
