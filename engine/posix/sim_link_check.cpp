/*
 * Decides whether a link still belongs to a running simulator. The link's name gives a pid, /proc
 * gives that process's name, and the pty's device number gives the index passed to ServesPty. A
 * step that fails yields 0, -1 or false, and the answer is then no.
 */
#include "engine/posix/sim_link_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <string_view>

#include "engine/posix/proc_scan.h"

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
  // Major 137 with minor 5 gives (137 - 136) * 256 + 5 = 261, that is /dev/pts/261.
  return static_cast<int>((maj - kFirstPtsMajor) * 256 + minor(st.st_rdev));
}

}  // namespace

int SimulatorPidOf(const std::string& linkName) {
  if (linkName.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
  const char* first = linkName.data() + kPrefix.size();
  const char* last = linkName.data() + linkName.size();
  int pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  // from_chars accepts a minus sign and reports a number too large for int, so both cases end here
  // as 0.
  if (ec != std::errc() || end == first || pid <= 0) return 0;
  // "tarvo-sim-123-2" gives 123, "tarvo-sim-123x" gives 0.
  if (end != last && *end != '-') return 0;
  return pid;
}

bool SimulatorHoldsPty(int pid, const std::string& slavePath) {
  if (pid <= 0) return false;
  const int index = PtyIndex(slavePath);
  if (index < 0) return false;
  // The pid may have passed to another program since the link was made.
  if (ReadFirstLine("/proc/" + std::to_string(pid) + "/comm") != kProgram) return false;
  return ServesPty("/proc", pid, index);
}

bool SimulatorServes(const std::string& linkName, const std::string& slavePath) {
  return SimulatorHoldsPty(SimulatorPidOf(linkName), slavePath);
}

}  // namespace engine
