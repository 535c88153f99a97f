/*
 * Builds a list of findings on why a serial port may be unusable, each with a severity and, where
 * there is one, a fix. DiagnosePort resolves the name and examines the node with stat, then lets
 * CheckPortKind and the tty driver table decide whether it is a port at all. Access and holder
 * checks run only for a device that passes this, while the service and adapter checks run for
 * every non-empty name. The helpers append to one shared vector, so findings come out in the order
 * of the checks. The device number carries the result of stat to the service check, with 0 meaning
 * it is not known.
 */
#include "engine/posix/port_diagnostics.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/posix/port_kind.h"
#include "engine/posix/port_path.h"
#include "engine/posix/proc_scan.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// The number of a Unix 98 pseudo-terminal slave (/dev/pts/N), or -1.
int PtyIndex(dev_t rdev) {
  // Eight majors, 136 to 143, hold 256 slaves each: 136:7 gives 7 and 137:5 gives 1 * 256 + 5 =
  // 261. A result of 0 is a real pseudo-terminal, so callers test for >= 0 and not for non-zero.
  const unsigned maj = major(rdev);
  if (maj < 136 || maj > 143) return -1;
  return static_cast<int>((maj - 136) * 256 + minor(rdev));
}

// Joins the processes for use inside a sentence, as in "pid 812 (screen), pid 900"; the
// parentheses are dropped when the command name is empty.
std::string Describe(const std::vector<TProcessInfo>& processes) {
  std::string s;
  for (const auto& p : processes) {
    if (!s.empty()) s += ", ";
    s += "pid " + std::to_string(p.pid) + (p.comm.empty() ? "" : " (" + p.comm + ")");
  }
  return s;
}

// Falls back to the number in decimal when the group has no entry or the lookup fails, so a
// message can still name the group.
std::string GroupName(gid_t gid) {
  group gr{}, *found = nullptr;
  std::vector<char> buf(16384);
  if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return gr.gr_name;
  return std::to_string(gid);
}

// Asks the kernel what this process holds now, unlike UserHasGroup. The effective group is tested
// on its own because getgroups() need not include it in the supplementary list.
bool SessionHasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  // The list is searched only up to n, the count this second call returned; a failure gives -1 and
  // so counts as not being a member.
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Membership as the group database has it now, which a running session only
// picks up at the next login.
bool UserHasGroup(gid_t gid) {
  // Needs a passwd entry for the real user id, since getgrouplist() works from the user's name and
  // primary group. Without one the answer is false, and CheckAccess then suggests usermod.
  passwd pw{}, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // With more than 64 groups the call fails and leaves the needed count in n, so the second try
  // runs with a vector of that size.
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Adds exactly one finding. It tells apart a user outside the device's group, a member whose
// session is older than the membership, and a refusal that joining the group would not cure,
// because each needs a different fix.
void CheckAccess(const std::string& path, const struct stat& st, std::vector<TPortFinding>& out) {
  if (access(path.c_str(), R_OK | W_OK) == 0) {
    out.push_back({TFindingSeverity::Ok, "This user may open " + path + " for reading and writing", ""});
    return;
  }
  // errno is saved at once, before the string building and group lookups below can overwrite it.
  const int err = errno;
  // Errors other than EACCES, such as EROFS, are not about the permission bits, so no group advice
  // is given for them.
  if (err != EACCES) {
    out.push_back({TFindingSeverity::Problem, path + " cannot be opened for reading and writing: " + ErrnoText(err),
                   ""});
    return;
  }
  const std::string group = GroupName(st.st_gid);
  // Both bits must be set: mode 0660 makes joining the group worth advising, while 0640 would
  // still refuse writing and falls through to the general finding.
  const bool group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (group_may && !SessionHasGroup(st.st_gid)) {
    if (UserHasGroup(st.st_gid))
      out.push_back({TFindingSeverity::Problem,
                     "This user was added to group " + group + ", which may use " + path +
                         ", but the current login session predates that",
                     "Log out and in again (or start a shell with: newgrp " + group + ")"});
    else
      out.push_back({TFindingSeverity::Problem,
                     "This user may not open " + path + "; it belongs to group " + group,
                     "sudo usermod -aG " + group + " $USER, then log out and in again"});
    return;
  }
  out.push_back({TFindingSeverity::Problem, "This user may not open " + path + " for reading and writing",
                 "Check the owner and permissions of the device itself: ls -lL " + path});
}

// This process and the ones that started it (the shell it runs in holds its
// terminal): never a holder to close or kill.
std::set<int> SelfAndAncestors(const std::string& proc) {
  // Climbs from this process through the parent field of each stat file and stops at pid 1, which
  // is left out. The insert in the loop condition also ends the climb if a pid turns up twice, so
  // inconsistent data cannot loop for ever.
  std::set<int> pids;
  for (int pid = getpid(); pid > 1 && pids.insert(pid).second;) {
    const std::string stat = ReadFirstLine(proc + "/" + std::to_string(pid) + "/stat");
    // The command name (field 2) may hold spaces and parentheses: start after the last ')'.
    const size_t close = stat.rfind(')');
    // A process that has ended or cannot be read just cuts the chain short; the pids gathered so
    // far are still returned.
    if (close == std::string::npos) break;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    if (!(fields >> state >> parent)) break;
    pid = parent;
  }
  return pids;
}

// Filters the raw lists before judging them: first the programs serving a pseudo-terminal, then
// this process and its ancestors. The advice to kill a pid is built from what remains, so both
// filters must come before it.
void CheckHolders(const std::string& proc, const std::string& path, const struct stat& st,
                  std::vector<TPortFinding>& out) {
  int unreadable = 0;
  // Openers are looked up by device number, lock holders by the file system and inode of the node.
  // The two lists are reported separately, so a program found in both gives two findings.
  auto holders = FindDeviceHolders(proc, path, st.st_rdev, unreadable);
  auto lockers = FindFlockHolders(proc, st.st_dev, st.st_ino);
  // On a pseudo-terminal the program holding its master side (a simulator)
  // keeps the port alive by design; it does not stand in the way.
  if (const int pty = PtyIndex(st.st_rdev); pty >= 0) {
    std::vector<TProcessInfo> servers;
    // The predicate also collects what it removes, so the servers can be named in an Ok finding
    // instead of vanishing from the report.
    std::erase_if(holders, [&](const TProcessInfo& p) {
      const bool serves = ServesPty(proc, p.pid, pty);
      if (serves) servers.push_back(p);
      return serves;
    });
    if (!servers.empty())
      out.push_back({TFindingSeverity::Ok, path + " is a pseudo-terminal served by " + Describe(servers), ""});
  }
  const std::set<int> own = SelfAndAncestors(proc);
  auto isOwn = [&own](const TProcessInfo& p) { return own.count(p.pid) > 0; };
  std::erase_if(holders, isOwn);
  std::erase_if(lockers, isOwn);
  if (!holders.empty())
    out.push_back({TFindingSeverity::Problem, path + " is open in " + Describe(holders),
                   "Close that program (or end it: kill " + std::to_string(holders.front().pid) + ")"});
  if (!lockers.empty())
    out.push_back({TFindingSeverity::Problem, path + " is locked for exclusive use by " + Describe(lockers),
                   "Close that program; only one program can use the port at a time"});
  if (holders.empty() && lockers.empty()) {
    std::string text = "No other program holds " + path + " open or locked";
    // A clear result is qualified when some processes could not be inspected. Root gets no such
    // note.
    if (unreadable > 0 && geteuid() != 0)
      text += " (the open files of " + std::to_string(unreadable) + " processes of other users could not be seen)";
    out.push_back({TFindingSeverity::Ok, text, ""});
  }
}

// Whether a udev rule told ModemManager to leave the device alone.
bool ModemManagerIgnores(const std::string& udevData, dev_t rdev) {
  // udev names its record for a character device after its numbers, for example c188:0 for major
  // 188, minor 0. A file that cannot be opened yields no lines and so counts as no rule.
  std::ifstream in(udevData + "/c" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
  for (std::string line; std::getline(in, line);)
    if (line == "E:ID_MM_DEVICE_IGNORE=1") return true;
  return false;
}

// `rdev` is 0 when the port could not be examined.
void CheckServices(const TDiagnosticRoots& roots, const std::string& name, dev_t rdev,
                   std::vector<TPortFinding>& out) {
  const auto modem = FindRunning(roots.proc, "ModemManager");
  if (!modem.empty()) {
    const std::string running = "ModemManager is running (" + Describe(modem) + ")";
    // With rdev 0 neither this test nor the next can hold, so a port that could not be examined
    // gets the cautious warning.
    if (PtyIndex(rdev) >= 0) {
      out.push_back({TFindingSeverity::Ok, running + "; it leaves pseudo-terminals alone", ""});
    } else if (rdev != 0 && ModemManagerIgnores(roots.udevData, rdev)) {
      out.push_back({TFindingSeverity::Ok, running + "; a udev rule tells it to leave this port alone", ""});
    } else {
      // Switching ModemManager off would break any modem the machine uses; a
      // rule for this one adapter keeps it away from the logger only.
      out.push_back({TFindingSeverity::Warning, running + " and may probe or hold this USB serial port",
                     "Install a udev rule for this adapter alone: sdcard-update --udev-rule " + name +
                         " prints it and how to install it"});
    }
  }
  const auto braille = FindRunning(roots.proc, "brltty");
  if (!braille.empty())
    out.push_back({TFindingSeverity::Warning,
                   "brltty is running (" + Describe(braille) + ") and may claim USB serial adapters as braille displays",
                   "sudo apt remove brltty (if no braille display is used)"});
}

// Describes the hardware from sysfs, so it needs the kernel's name for the tty and not the name of
// a link to it.
void CheckAdapter(const std::string& sys, const std::string& tty, std::vector<TPortFinding>& out) {
  std::error_code ec;
  const fs::path device = fs::path(sys) / "class" / "tty" / tty / "device";
  if (!fs::exists(device, ec)) return;  // a virtual terminal: no hardware to describe
  const std::string driver = fs::read_symlink(device / "driver", ec).filename().string();
  std::string text = tty + ": driver " + (driver.empty() ? "unknown" : driver);

  // The tty's device is a port or an interface; the USB device with its
  // identity sits a few levels above it.
  const fs::path root = fs::canonical(sys, ec);
  fs::path dir = fs::canonical(device, ec);
  bool usb = false;
  // Tries the device itself and up to four levels above it, stopping at the sysfs root. For a
  // ttyUSB0 below 1-2/1-2:1.0 the steps are ttyUSB0, 1-2:1.0, then 1-2, where idVendor is found; a
  // ttyACM device starts at the interface and gets there one step sooner.
  for (int up = 0; !ec && up < 5 && dir.has_parent_path() && dir != root; ++up, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    text += ", USB " + ReadFirstLine(dir / "idVendor") + ":" + ReadFirstLine(dir / "idProduct");
    for (const char* name : {"manufacturer", "product"}) {
      const std::string value = ReadFirstLine(dir / name);
      if (!value.empty()) text += " \"" + value + "\"";
    }
    usb = true;
    break;
  }
  if (!usb) text += " (not a USB device)";
  out.push_back({TFindingSeverity::Ok, text, ""});

  const fs::path latency = fs::path(sys) / "bus" / "usb-serial" / "devices" / tty / "latency_timer";
  const std::string value = ReadFirstLine(latency);
  if (value.empty()) return;  // only some adapters have one
  const int ms = std::atoi(value.c_str());
  // A value of 1 is fine, while 16 gives a warning with the command that lowers it.
  if (ms <= 1)
    out.push_back({TFindingSeverity::Ok, tty + ": latency timer " + value + " ms", ""});
  else
    out.push_back({TFindingSeverity::Warning,
                   tty + ": latency timer " + value + " ms; the adapter holds every reply back that long",
                   "echo 1 | sudo tee " + latency.string() +
                       " (until unplugged; the rule of sdcard-update --udev-rule " + tty + " keeps it)"});
}

}  // namespace

// Returns at least one finding for any input and reports failures as findings.
std::vector<TPortFinding> DiagnosePort(const std::string& name, const TDiagnosticRoots& roots) {
  std::vector<TPortFinding> out;
  if (name.empty()) {
    out.push_back({TFindingSeverity::Problem, "No port name given", "Name the port, e.g. ttyUSB0 or /dev/ttyACM0"});
    return out;
  }
  const std::string path = PortPath(name);
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  // sysfs knows the device by its own name, so a link such as one under /dev/serial/by-id must be
  // resolved first. If that fails, the last part of the given path has to do.
  const std::string tty = (ec ? fs::path(path) : real).filename().string();

  struct stat st{};
  dev_t rdev = 0;
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT)
      out.push_back({TFindingSeverity::Problem, path + " does not exist",
                     "Plug the logger in and check the port name (USB adapters appear as /dev/ttyUSB<n> or "
                     "/dev/ttyACM<n>)"});
    else
      out.push_back({TFindingSeverity::Problem, path + " cannot be examined: " + ErrnoText(err), ""});
  } else if (!S_ISCHR(st.st_mode)) {
    out.push_back({TFindingSeverity::Problem, path + " is not a character device",
                   "Name the serial device itself, e.g. /dev/ttyUSB0"});
  } else if (std::string refusal; !CheckPortKind(path, refusal)) {
    // What -p refuses to open is refused here too, before anyone is advised
    // to close or kill a program that holds it (the user's own shell, say).
    rdev = st.st_rdev;
    out.push_back({TFindingSeverity::Problem, refusal,
                   "Name the logger's serial port, e.g. /dev/ttyUSB0 (see sdcard-update --list-ports)"});
  } else {
    // From here on the device number is known, so the service check can recognise a
    // pseudo-terminal or find the udev record.
    rdev = st.st_rdev;
    const TTtyDriver driver = FindTtyDriver(roots.proc, st.st_rdev);
    if (!driver.readable)
      out.push_back({TFindingSeverity::Warning,
                     "Could not tell whether " + path + " is a terminal device (" + roots.proc +
                         "/tty/drivers is unreadable)",
                     ""});
    else if (!driver.found)
      out.push_back({TFindingSeverity::Problem, path + " is a character device but not a serial port",
                     "Name the serial device itself, e.g. /dev/ttyUSB0"});
    else
      out.push_back({TFindingSeverity::Ok, path + " is a terminal device (" + driver.name + ", " + driver.type + ")",
                     ""});
    // An unreadable driver table proves nothing against the port, so the checks go on after the
    // warning; only a readable table without this device ends them.
    if (!driver.readable || driver.found) {
      CheckAccess(path, st, out);
      // Holders are searched for under the resolved path, so these findings name the real node
      // even when the user gave a link.
      CheckHolders(roots.proc, ec ? path : real.string(), st, out);
    }
  }
  // Also reached when the port is missing or refused, since a running service is worth knowing
  // about even then.
  CheckServices(roots, name, rdev, out);
  CheckAdapter(roots.sys, tty, out);
  return out;
}

std::vector<TPortFinding> DiagnosePort(const std::string& name) {
  return DiagnosePort(name, TDiagnosticRoots{});
}

}  // namespace engine
