#include "engine/posix/sim_link_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace engine {
namespace {

constexpr std::string_view kPrefix = "tarvo-sim-";
constexpr std::string_view kProgram = "tarvo-sim";
// Unix98 pty slaves: majors 136..143, index = (major - 136) * 256 + minor.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;

int PtyIndex(const std::string& slavePath) {
  struct stat st{};
  if (stat(slavePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  const unsigned maj = major(st.st_rdev);
  if (maj < kFirstPtsMajor || maj > kLastPtsMajor) return -1;
  return static_cast<int>((maj - kFirstPtsMajor) * 256 + minor(st.st_rdev));
}

bool IsPtyMaster(const std::filesystem::path& fdLink) {
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink(fdLink, ec).string();
  return !ec && (target == "/dev/ptmx" || target == "/dev/pts/ptmx");
}

// "tty-index:\t5" in the fdinfo of a master descriptor.
int MasterIndex(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "tty-index:";
    if (line.compare(0, key.size(), key) != 0) continue;
    size_t at = key.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    int index = -1;
    std::from_chars(line.data() + at, line.data() + line.size(), index);
    return index;
  }
  return -1;
}

}  // namespace

int SimulatorPidOf(const std::string& linkName) {
  if (linkName.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
  const char* first = linkName.data() + kPrefix.size();
  const char* last = linkName.data() + linkName.size();
  int pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end == first || pid <= 0) return 0;
  if (end != last && *end != '-') return 0;
  return pid;
}

bool SimulatorHoldsPty(int pid, const std::string& slavePath) {
  if (pid <= 0) return false;
  const int index = PtyIndex(slavePath);
  if (index < 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string comm;
  std::getline(std::ifstream(proc + "/comm"), comm);
  if (comm != kProgram) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsPtyMaster(it->path())) continue;
    if (MasterIndex(proc + "/fdinfo/" + it->path().filename().string()) == index) return true;
  }
  return false;
}

bool SimulatorServes(const std::string& linkName, const std::string& slavePath) {
  return SimulatorHoldsPty(SimulatorPidOf(linkName), slavePath);
}

}  // namespace engine
