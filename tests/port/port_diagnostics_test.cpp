/*
 * Checks the findings DiagnosePort returns, matching each by its severity and a fragment of its
 * text. Some tests use real pseudo-terminals and processes; others pass fake /proc, /sys and udev
 * roots as the second argument, so holders, services and adapters can be set up without hardware.
 * Find picks one finding out of the list and Dump prints the whole list when an expectation fails.
 * Where another process takes part, the order of steps matters: descriptors are opened before the
 * port is locked, and the diagnosis waits until the other side is ready.
 */
#include "engine/posix/port_diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/serial_port.h"
#include "tests/port/pty_device.h"
#include "tests/support/pty_holder.h"

namespace {

namespace fs = std::filesystem;
using engine::DiagnosePort;
using engine::TFindingSeverity;
using engine::TPortFinding;
using Findings = std::vector<TPortFinding>;

// The first finding of that severity whose text contains `part`, or null.
const TPortFinding* Find(const Findings& findings, TFindingSeverity severity, const std::string& part) {
  // The result points into `findings`, so callers keep the vector in a named variable; a pointer
  // into a temporary would dangle.
  for (const auto& f : findings)
    if (f.severity == severity && f.text.find(part) != std::string::npos) return &f;
  return nullptr;
}

std::string Dump(const Findings& findings) {
  std::string s;
  for (const auto& f : findings) s += std::string(SeverityName(f.severity)) + ": " + f.text + " | " + f.fix + "\n";
  return s;
}

// A throw-away folder for fake /proc and /sys trees.
class TFakeTree {
 public:
  TFakeTree() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string;
    // root_ copies the result before that string goes away.
    std::string templ = (fs::temp_directory_path() / "port_diag_XXXXXX").string();
    root_ = mkdtemp(templ.data());
  }
  // remove_all deletes symbolic links themselves and does not follow them, so linked devices such
  // as /dev/null are left alone.
  ~TFakeTree() { fs::remove_all(root_); }
  // An empty `rel` gives the root with a trailing slash, which is how the tests pass a whole tree
  // to DiagnosePort.
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
  void Write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the diagnosis reads it.
    std::ofstream(root_ / rel) << text;
  }
  void Link(const std::string& rel, const std::string& target) const {
    fs::create_directories((root_ / rel).parent_path());
    fs::create_symlink(target, root_ / rel);
  }
  void Dir(const std::string& rel) const { fs::create_directories(root_ / rel); }

 private:
  fs::path root_;
};

TEST(DiagnosePort, NamesWhatIsNotAPort) {
  TFakeTree tree;
  tree.Write("regular", "data");
  const struct {
    std::string name;
    const char* says;
  } cases[] = {
      {"", "No port name"},
      {"/nonexistent/ttyX", "does not exist"},
      {"no_such_port_here", "/dev/no_such_port_here does not exist"},
      {tree.Path("regular"), "not a character device"},
      {"/dev/null", "not a serial port"},
  };
  for (const auto& c : cases) {
    const Findings findings = DiagnosePort(c.name);
    const TPortFinding* problem = Find(findings, TFindingSeverity::Problem, c.says);
    ASSERT_NE(problem, nullptr) << c.name << "\n" << Dump(findings);
    // A Problem must also carry advice, so a finding with text but an empty fix fails here.
    EXPECT_FALSE(problem->fix.empty()) << c.name;
  }
}

// What -p refuses, --check-port refuses the same way, and no finding asks to
// close or kill the tool itself, its shell or a program that merely serves
// the pty multiplexer.
TEST(DiagnosePort, RefusesWhatPortRefusesAndNeverAdvisesKillingItsOwn) {
  testsupport::TPtyHolder terminal("bash");  // a terminal whose shell is... this process, below
  // O_NOCTTY keeps this open from making the pty the controlling terminal, which would spoil the
  // last row, where the same pty must not count as the tool's own.
  const int slave = open(terminal.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const int savedIn = dup(0);
  const struct {
    const char* name;
    std::string port;
    bool ownTerminal;  // the port is on this process's standard input, as -p $(tty) is
    const char* says;  // the Problem expected, or nullptr: none
  } cases[] = {
      {"the tool's own terminal", terminal.SlavePath(), true, "the terminal this program runs in"},
      {"the pty multiplexer", "/dev/ptmx", false, "a console or terminal device"},
      {"the controlling terminal's alias", "/dev/tty", false, "a console or terminal device"},
      {"a pty this process holds open", terminal.SlavePath(), false, nullptr},
  };
  // The closing space stops pid 42 from matching inside "pid 421". The checks below append a space
  // to the finding's text, so a pid at its very end is still found.
  const std::string me = "pid " + std::to_string(getpid()) + " ";
  const std::string parent = "pid " + std::to_string(getppid()) + " ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ownTerminal) {
      ASSERT_EQ(dup2(slave, 0), 0);
    }
    const Findings findings = DiagnosePort(c.port);
    // Standard input is put back straight after the call, because the last row diagnoses the same
    // pty and expects no Problem.
    if (c.ownTerminal) {
      ASSERT_EQ(dup2(savedIn, 0), 0);
    }
    if (c.says) {
      EXPECT_NE(Find(findings, TFindingSeverity::Problem, c.says), nullptr) << Dump(findings);
    } else {
      for (const auto& f : findings) EXPECT_NE(f.severity, TFindingSeverity::Problem) << Dump(findings);
    }
    for (const auto& f : findings) {
      EXPECT_EQ(f.fix.find("kill"), std::string::npos) << Dump(findings);
      if (f.severity == TFindingSeverity::Ok) continue;  // "served by" this process, the test, is no advice
      EXPECT_EQ((f.text + " ").find(me), std::string::npos) << Dump(findings);
      EXPECT_EQ((f.text + " ").find(parent), std::string::npos) << Dump(findings);
    }
  }
  close(savedIn);
  close(slave);
}

// The good news is required as well: a list that is merely free of Problems would not pass without
// these two Ok findings.
TEST(DiagnosePort, AFreePtyHasNoProblems) {
  TPtyDevice pty;
  const Findings findings = DiagnosePort(pty.SlavePath());
  EXPECT_NE(Find(findings, TFindingSeverity::Ok, "is a terminal device"), nullptr) << Dump(findings);
  EXPECT_NE(Find(findings, TFindingSeverity::Ok, "No other program holds"), nullptr) << Dump(findings);
  for (const auto& f : findings) EXPECT_NE(f.severity, TFindingSeverity::Problem) << f.text;
}

TEST(DiagnosePort, APtyHeldByAnotherProgramNamesItButNotTheServer) {
  // This process serves the pty as a simulator does (master and a slave
  // descriptor); a child opens it as a port.
  TPtyDevice pty;
  // Opened before the child takes exclusive use of the port.
  const int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // The child writes one byte once its open has succeeded or failed. The parent's read blocks
  // until then, so the diagnosis cannot run before the child has tried to take the port.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The copies inherited through fork are closed so that the child holds the pty only through
    // OpenComPort; a leftover master would make it look like a server too.
    close(pty.Master());
    close(slave);
    std::string error;
    auto port = engine::OpenComPort(pty.SlavePath(), 9600, error);
    const char ok = port ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    // Keeps the port open, and its lock held, until the parent kills the child.
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  close(ready[1]);
  const Findings findings = DiagnosePort(pty.SlavePath());
  close(slave);
  // The child is killed and reaped before `ok` is asserted, since a failing ASSERT returns from
  // the test and would leave the child paused.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(ok, '1');
  const std::string holder = "pid " + std::to_string(child);
  const std::string me = "pid " + std::to_string(getpid());
  EXPECT_NE(Find(findings, TFindingSeverity::Problem, "is open in " + holder), nullptr) << Dump(findings);
  EXPECT_NE(Find(findings, TFindingSeverity::Problem, "locked for exclusive use by " + holder), nullptr)
      << Dump(findings);
  EXPECT_NE(Find(findings, TFindingSeverity::Ok, "served by " + me), nullptr) << Dump(findings);
}

TEST(DiagnosePort, ReadsHoldersLocksAndServicesFromProc) {
  TPtyDevice pty;
  struct stat st{};
  ASSERT_EQ(stat(pty.SlavePath().c_str(), &st), 0);
  char where[64];
  // /proc/locks names a file by the hexadecimal major and minor of its file system, then the
  // decimal inode. That is st_dev; the drivers line below needs st_rdev, the number of the
  // terminal device itself.
  std::snprintf(where, sizeof where, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));

  TFakeTree proc;
  proc.Write("tty/drivers", "pty_slave            /dev/pts      " + std::to_string(major(st.st_rdev)) +
                                " 0-1048575 pty:slave\n");
  proc.Write("4242/comm", "holder_app\n");
  proc.Link("4242/fd/0", "/dev/null");
  proc.Link("4242/fd/7", pty.SlavePath());
  proc.Write("4343/comm", "waiting_app\n");
  // 4343 has no open descriptors, so its only trace is the "->" line in locks, which marks a
  // process still waiting for the lock.
  proc.Dir("4343/fd");
  proc.Write("locks", "1: POSIX  ADVISORY  WRITE 77 " + std::string(where) + " 0 EOF\n" +
                          "2: FLOCK  ADVISORY  WRITE 4242 " + where + " 0 EOF\n" +
                          "2: -> FLOCK  ADVISORY  WRITE 4343 " + where + " 0 EOF\n");
  proc.Write("500/comm", "ModemManager\n");
  proc.Write("501/comm", "brltty\n");
  proc.Write("self/comm", "ModemManager\n");  // not a process number: ignored

  const Findings findings = DiagnosePort(pty.SlavePath(), {proc.Path(""), "/nonexistent-sys"});
  EXPECT_NE(Find(findings, TFindingSeverity::Problem, "is open in pid 4242 (holder_app)"), nullptr) << Dump(findings);
  EXPECT_NE(Find(findings, TFindingSeverity::Problem, "locked for exclusive use by pid 4242 (holder_app)"), nullptr)
      << Dump(findings);
  EXPECT_EQ(Find(findings, TFindingSeverity::Problem, "4343"), nullptr) << "a waiter holds nothing";
  EXPECT_EQ(Find(findings, TFindingSeverity::Problem, "pid 77"), nullptr) << "only flock locks count";
  EXPECT_NE(Find(findings, TFindingSeverity::Ok, "ModemManager is running (pid 500"), nullptr) << Dump(findings);
  EXPECT_NE(Find(findings, TFindingSeverity::Warning, "brltty is running (pid 501"), nullptr) << Dump(findings);
}

// ModemManager: a warning only for a port it may probe, and the advice is a
// rule for that one adapter, never to switch ModemManager off for every modem.
TEST(DiagnosePort, AdvisesARuleForTheOneAdapterAgainstModemManager) {
  TPtyDevice pty;
  struct stat null{};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  // The entry is named by device type and number, so /dev/null, character device 1:3 on Linux,
  // gives "c1:3". It lets the udev rows run without a real adapter.
  const std::string nullData = "c" + std::to_string(major(null.st_rdev)) + ":" + std::to_string(minor(null.st_rdev));
  const struct {
    const char* name;
    std::string port;
    const char* udevData;  // the port's udev database entry, or nullptr
    TFindingSeverity severity;
    const char* says;
  } cases[] = {
      {"pseudo-terminal", pty.SlavePath(), nullptr, TFindingSeverity::Ok, "leaves pseudo-terminals alone"},
      {"device without a rule", "/dev/null", "E:ID_VENDOR_ID=0403\n", TFindingSeverity::Warning, "may probe"},
      {"device with the rule", "/dev/null", "S:serial/by-id/x\nE:ID_MM_DEVICE_IGNORE=1\n", TFindingSeverity::Ok,
       "a udev rule tells it to leave this port alone"},
      {"missing device", "/nonexistent/ttyUSB9", nullptr, TFindingSeverity::Warning, "may probe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh trees for each row keep the ignore rule of one /dev/null row from reaching another.
    TFakeTree proc, udev;
    proc.Write("500/comm", "ModemManager\n");
    if (c.udevData) udev.Write(nullData, c.udevData);
    const Findings findings = DiagnosePort(c.port, {proc.Path(""), "/nonexistent-sys", udev.Path("")});
    const TPortFinding* modem = Find(findings, c.severity, "ModemManager is running (pid 500");
    ASSERT_NE(modem, nullptr) << Dump(findings);
    EXPECT_NE(modem->text.find(c.says), std::string::npos) << modem->text;
    // Checks the advice of the whole list, not just the ModemManager finding.
    for (const auto& f : findings) EXPECT_EQ(f.fix.find("systemctl"), std::string::npos) << f.fix;
    if (c.severity == TFindingSeverity::Warning) {
      EXPECT_EQ(modem->fix, "Install a udev rule for this adapter alone: sdcard-update --udev-rule " + c.port +
                                " prints it and how to install it");
    }
  }
}

TEST(DiagnosePort, DescribesTheUsbAdapterFromSys) {
  const struct {
    const char* latency;  // nullptr: the adapter has no latency timer
    TFindingSeverity severity;
  } cases[] = {
      {"16\n", TFindingSeverity::Warning},
      {"1\n", TFindingSeverity::Ok},
      {nullptr, TFindingSeverity::Ok},
  };
  for (const auto& c : cases) {
    TFakeTree sys;
    // Mirrors the sysfs layout: the class link leads to 1-2:1.0/ttyUSB7, while the vendor and
    // product files lie two levels up in 1-2, so the lookup has to climb to reach them.
    const std::string usb = "devices/pci0000:00/usb1/1-2";
    sys.Write(usb + "/idVendor", "abcd\n");
    sys.Write(usb + "/idProduct", "0123\n");
    sys.Write(usb + "/manufacturer", "Example Ltd\n");
    sys.Write(usb + "/product", "USB serial cable\n");
    sys.Dir(usb + "/1-2:1.0/ttyUSB7");
    sys.Dir("bus/usb-serial/drivers/demo_serial");
    // The expected driver name, demo_serial, is the last part of this link's target.
    sys.Link(usb + "/1-2:1.0/ttyUSB7/driver", sys.Path("bus/usb-serial/drivers/demo_serial"));
    sys.Link("class/tty/ttyUSB7/device", sys.Path(usb + "/1-2:1.0/ttyUSB7"));
    if (c.latency) sys.Write("bus/usb-serial/devices/ttyUSB7/latency_timer", c.latency);

    const Findings findings = DiagnosePort("ttyUSB7", {"/nonexistent-proc", sys.Path("")});
    EXPECT_NE(Find(findings, TFindingSeverity::Ok,
                   "ttyUSB7: driver demo_serial, USB abcd:0123 \"Example Ltd\" \"USB serial cable\""),
              nullptr)
        << Dump(findings);
    const TPortFinding* latency = Find(findings, c.severity, "latency timer");
    // Without a timer file there may be no latency finding at all, so this row only rules out a
    // warning and skips the checks that need one.
    if (!c.latency) {
      EXPECT_EQ(Find(findings, TFindingSeverity::Warning, "latency timer"), nullptr);
      continue;
    }
    ASSERT_NE(latency, nullptr) << Dump(findings);
    if (c.severity == TFindingSeverity::Warning) {
      // The command must name the file under the sys root that was passed in, so the advice points
      // at the same timer that was read.
      EXPECT_NE(latency->fix.find("echo 1 | sudo tee " + sys.Path("bus/usb-serial/devices/ttyUSB7/latency_timer")),
                std::string::npos)
          << latency->fix;
      EXPECT_NE(latency->fix.find("sdcard-update --udev-rule ttyUSB7"), std::string::npos) << latency->fix;
    }
  }
}

}  // namespace
