// The udev rule that --udev-rule prints: what it matches, that udev itself
// reads it without complaint, and the ports it refuses.
#include "cli/udev_rule.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/port/pty_device.h"

namespace {

namespace fs = std::filesystem;
using cli::FormatUdevRule;
using cli::TUsbAdapter;

// The rule lines (not the comments) of a rules file.
std::vector<std::string> RuleLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

struct TRuleCase {
  const char* name;
  TUsbAdapter adapter;
  std::vector<std::string> rules;
  const char* file;
};

const TRuleCase kRuleCases[] = {
    {"serial and latency timer",
     {"ttyUSB0", "0403", "6001", "A10K3XYZ", "1-2", "FTDI", "FT232R USB UART", true, ""},
     {"ACTION==\"add|change\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
      "ATTRS{serial}==\"A10K3XYZ\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
      "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
      "ATTRS{serial}==\"A10K3XYZ\", ATTR{latency_timer}=\"1\""},
     "/etc/udev/rules.d/60-tarvo-logger-0403-6001-A10K3XYZ.rules"},
    {"no latency timer (CDC ACM)",
     {"ttyACM0", "2341", "0043", "75830333", "3-1", "", "", false, ""},
     {"ACTION==\"add|change\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"2341\", ATTRS{idProduct}==\"0043\", "
      "ATTRS{serial}==\"75830333\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
     "/etc/udev/rules.d/60-tarvo-logger-2341-0043-75830333.rules"},
    {"no serial number: the USB socket instead",
     {"ttyUSB3", "1a86", "7523", "", "1-1.4", "", "USB Serial", true, ""},
     {"ACTION==\"add|change\", SUBSYSTEM==\"tty\", KERNELS==\"1-1.4\", ATTRS{idVendor}==\"1a86\", "
      "ATTRS{idProduct}==\"7523\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
      "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", KERNELS==\"1-1.4\", ATTRS{idVendor}==\"1a86\", "
      "ATTRS{idProduct}==\"7523\", ATTR{latency_timer}=\"1\""},
     "/etc/udev/rules.d/60-tarvo-logger-1a86-7523.rules"},
    {"a serial with quotes, patterns and a path in it",
     {"ttyUSB1", "10c4", "ea60", "a\"b*c\\d/e f\x01", "2-3", "Evil \"Corp\"", "", false, ""},
     {"ACTION==\"add|change\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"ea60\", "
      "ATTRS{serial}==\"a?b?c?d/e f?\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
     "/etc/udev/rules.d/60-tarvo-logger-10c4-ea60-a_b_c_d_e_f_.rules"},
};

TEST(UdevRule, MatchesTheOneAdapterOnly) {
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    const std::string text = FormatUdevRule(c.adapter);
    EXPECT_EQ(RuleLines(text), c.rules) << text;
    EXPECT_EQ(cli::UdevRuleFile(c.adapter), c.file);
    // The comment says how to install it under that name, for the device itself.
    EXPECT_NE(text.find("sdcard-update --udev-rule /dev/" + c.adapter.tty + " | sudo tee " + std::string(c.file)),
              std::string::npos)
        << text;
    // Every line is a comment or a rule: nothing a shell-piped file would choke on.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      for (const char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << line;
  }
}

// Runs udevadm test with only `rules` installed, in a private mount namespace
// so that the machine's own rules stay as they are. Its complaints about the
// file, or nullopt where that cannot be done here.
std::optional<std::string> UdevComplaints(const std::string& rules) {
  if (geteuid() != 0 || std::system("command -v udevadm >/dev/null && command -v unshare >/dev/null") != 0)
    return std::nullopt;
  char dir[] = "/tmp/udev_rule_test_XXXXXX";
  if (!mkdtemp(dir)) return std::nullopt;
  const std::string file = std::string(dir) + "/60-tarvo-logger-test.rules";
  std::ofstream(file) << rules;
  const std::string command = "unshare -m sh -c 'mount -t tmpfs tmpfs /etc/udev/rules.d && cp " + file +
                              " /etc/udev/rules.d/ && udevadm test --action=add /class/tty/tty0' 2>&1";
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  if (p) {
    std::array<char, 4096> buf;
    while (fgets(buf.data(), buf.size(), p)) output += buf.data();
    if (pclose(p) != 0) output = "cannot run udevadm test\n" + output;
  }
  fs::remove_all(dir);
  if (output.find("Reading rules file: /etc/udev/rules.d/60-tarvo-logger-test.rules") == std::string::npos)
    return std::nullopt;  // no private mount here: udev never saw the file
  std::string complaints;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("/etc/udev/rules.d/60-tarvo-logger-test.rules:", 0) == 0) complaints += line + "\n";
  return complaints;
}

TEST(UdevRule, UdevReadsItWithoutComplaint) {
  // The check must see a broken rule, or its silence says nothing.
  const auto broken = UdevComplaints("ACTION==\"add\", ATTRS{idVendor}=\"0403\", FOO{x}==\"1\"\n");
  if (!broken) GTEST_SKIP() << "needs root, udevadm and unshare";
  EXPECT_NE(*broken, "");
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UdevComplaints(FormatUdevRule(c.adapter)).value_or("?"), "");
  }
  // The example shipped in the documentation.
  std::ifstream example(EXAMPLE_RULE);
  const std::string text((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(RuleLines(text).empty()) << EXAMPLE_RULE;
  EXPECT_EQ(UdevComplaints(text).value_or("?"), "");
}

// The install command of the comment is copied into a shell.
TEST(UdevRule, ShellQuotesTheDevice) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {"/tmp/a b;rm -rf ~", "'/tmp/a b;rm -rf ~'"},
      {"it's $(x)", "'it'\\''s $(x)'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::ShellQuoted(c.text), c.quoted) << c.text;
  TUsbAdapter a{"ttyUSB0", "0403", "6001", "S1", "1-2", "", "", false, "/dev/tty USB;0"};
  EXPECT_NE(FormatUdevRule(a).find("--udev-rule '/dev/tty USB;0' | sudo tee"), std::string::npos) << FormatUdevRule(a);
}

TEST(UdevRule, RefusesWhatIsNoUsbAdapter) {
  TPtyDevice pty;
  char dir[] = "/tmp/udev_rule_ports_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string regular = std::string(dir) + "/file";
  std::ofstream(regular) << "x";
  const std::string link = std::string(dir) + "/sim";
  fs::create_symlink(pty.SlavePath(), link);
  const struct {
    std::string port;
    const char* says;
    int status;
  } cases[] = {
      {"", "no port name", 2},
      // A newline would have put an active rule into the printed file.
      {"ttyUSB0\nSUBSYSTEM==\"tty\", MODE=\"0666\"", "\"ttyUSB0\\x0ASUBSYSTEM==\"tty\", MODE=\"0666\"\" holds control", 2},
      {"tty\x1b[2JUSB0", "tty\\x1B[2JUSB0", 2},
      {"no_such_tty_here", "/dev/no_such_tty_here: No such file", 10},
      {regular, "is not a serial device", 10},
      {"/dev/null", "not a serial port known to udev", 10},
      {pty.SlavePath(), "needs no rule", 10},
      {link, "needs no rule", 10},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(cli::PrintUdevRule(c.port, out, err), c.status) << c.port;
    EXPECT_EQ(out.str(), "") << c.port;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << c.port << ": " << err.str();
  }
  fs::remove_all(dir);
}

}  // namespace
