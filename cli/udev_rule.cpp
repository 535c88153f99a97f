/*
 * Finds the USB adapter behind a port and writes a udev rule for it. PrintUdevRule refuses
 * unusable names, FindUsbAdapter fills a TUsbAdapter from sysfs through libudev, and
 * FormatUdevRule turns that into commented rule text. What the device reports about itself is
 * untrusted text that ends up in a rules file, a file name and a shell command, so each of these
 * has its own filter: MatchValue, FileNamePart and ShellQuoted. The two ids are written as they
 * are, which holds because FindUsbAdapter accepts nothing but four hex digits.
 */
#include "cli/udev_rule.h"

#include <libudev.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "engine/failures.h"
#include "engine/posix/port_path.h"
#include "firmware/visible_text.h"

namespace cli {
namespace {

// Two overloads let one deleter serve both libudev handle types.
struct TUdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using TUdev = std::unique_ptr<udev, TUdevUnref>;
using TUdevDevice = std::unique_ptr<udev_device, TUdevUnref>;

std::string Attr(udev_device* device, const char* name) {
  // The string belongs to the device, so it is copied. A missing attribute and a blank one both
  // come out empty, which callers take as "not reported".
  const char* value = udev_device_get_sysattr_value(device, name);
  if (!value) return {};
  std::string s = value;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

bool IsUsbId(const std::string& id) {
  if (id.size() != 4) return false;
  for (const char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A sysfs value as a udev match: characters that udev would read as a
// pattern, a quote or an escape, and anything outside printable ASCII, match
// any one character instead ('?').
std::string MatchValue(const std::string& value) {
  std::string s;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Works byte by byte: A"1* becomes A?1?, and a two-byte UTF-8 character becomes two '?'.
    const bool plain =
        u >= 0x20 && u < 0x7f && std::string_view("*?[]|\"\\").find(c) == std::string_view::npos;
    s += plain ? c : '?';
  }
  return s;
}

// A value as part of a file name: letters, digits, '.', '-' and '_' only.
std::string FileNamePart(const std::string& value) {
  std::string s;
  // Cuts at 32 bytes first, then replaces: "AB 12/3" becomes "AB_12_3". An underscore takes the
  // else branch and stays what it is.
  for (const char c : value.substr(0, 32))
    s += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  return s;
}

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 names are accepted.
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string ShellQuoted(const std::string& text) {
  // Empty text does not count as plain: unquoted it would vanish from the command line, so it
  // becomes ''.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._+-:@%,=").find(c) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds \' and opens it
  // again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::optional<TUsbAdapter> FindUsbAdapter(const std::string& port, std::string& error) {
  const std::string path = engine::PortPath(port);
  if (path.empty()) {
    error = "no port name given";
    return std::nullopt;
  }
  // stat follows links, so a link such as one under /dev/serial/by-id leads to the real device,
  // whose number in st_rdev is what udev is asked for below.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": " + engine::ErrnoText(errno);
    return std::nullopt;
  }
  if (!S_ISCHR(st.st_mode)) {
    error = path + " is not a serial device";
    return std::nullopt;
  }
  const TUdev u(udev_new());
  if (!u) {
    error = "udev is not available";
    return std::nullopt;
  }
  const TUdevDevice tty(udev_device_new_from_devnum(u.get(), 'c', st.st_rdev));
  // A device udev does not know gives a null tty and, through it, a null subsystem, so both cases
  // end in the same message.
  const char* subsystem = tty ? udev_device_get_subsystem(tty.get()) : nullptr;
  if (!subsystem || std::string_view(subsystem) != "tty") {
    error = path +
            " is not a serial port known to udev (a pseudo-terminal such as the simulator's needs "
            "no rule)";
    return std::nullopt;
  }
  // Parents belong to their child; they are not unreferenced here.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
  if (!usb) {
    error = path + " is not on a USB adapter; the rule is for USB serial adapters only";
    return std::nullopt;
  }
  TUsbAdapter a;
  a.tty = udev_device_get_sysname(tty.get());
  // The node may be missing; devNode then stays empty and FormatUdevRule builds the path from the
  // tty name.
  if (const char* node = udev_device_get_devnode(tty.get())) a.devNode = node;
  a.vendorId = Attr(usb, "idVendor");
  a.productId = Attr(usb, "idProduct");
  a.serial = Attr(usb, "serial");
  a.usbPath = udev_device_get_sysname(usb);
  a.manufacturer = Attr(usb, "manufacturer");
  a.product = Attr(usb, "product");
  // The timer belongs to the usb-serial device between the tty and the USB device. A port without
  // such a parent keeps hasLatencyTimer false and gets no timer rule.
  if (udev_device* serialPort =
          udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb-serial", nullptr))
    a.hasLatencyTimer = udev_device_get_sysattr_value(serialPort, "latency_timer") != nullptr;
  // Keep this check: the ids go unfiltered into the rule and the file name.
  if (!IsUsbId(a.vendorId) || !IsUsbId(a.productId)) {
    error = path + ": the USB device " + a.usbPath + " reports no vendor and product id";
    return std::nullopt;
  }
  return a;
}

std::string UdevRuleFile(const TUsbAdapter& a) {
  // Ids 1a2b and 3c4d with serial "A 1" give
  // /etc/udev/rules.d/60-tarvo-logger-1a2b-3c4d-A_1.rules; without a serial the name ends after
  // the product id.
  std::string name = "60-tarvo-logger-" + a.vendorId + "-" + a.productId;
  if (!a.serial.empty()) name += "-" + FileNamePart(a.serial);
  return "/etc/udev/rules.d/" + name + ".rules";
}

std::string FormatUdevRule(const TUsbAdapter& a) {
  // All ATTRS keys of one rule must match on the same parent device: here
  // the USB device, which carries the ids, the serial number and the socket.
  std::string match =
      "ATTRS{idVendor}==\"" + a.vendorId + "\", ATTRS{idProduct}==\"" + a.productId + "\"";
  // A serial number identifies the adapter in whichever socket it sits. Without one, two adapters
  // of the same model look alike, so KERNELS ties the rule to the socket.
  if (!a.serial.empty())
    match += ", ATTRS{serial}==\"" + MatchValue(a.serial) + "\"";
  else
    match = "KERNELS==\"" + MatchValue(a.usbPath) + "\", " + match;

  // The lines starting with '#' carry device text as well; a line break in it would end the
  // comment and let the rest be read as a rule, so that text goes through MatchValue first.
  std::ostringstream s;
  std::string device = a.devNode.empty() ? "/dev/" + a.tty : a.devNode;
  if (HasControlCharacter(device)) device = MatchValue(device);  // a comment line stays one line
  s << "# udev rule for the USB serial adapter of a TARVO logger (" << MatchValue(a.tty) << "):\n";
  s << "#   USB " << a.vendorId << ":" << a.productId;
  if (!a.manufacturer.empty()) s << " \"" << MatchValue(a.manufacturer) << "\"";
  if (!a.product.empty()) s << " \"" << MatchValue(a.product) << "\"";
  if (!a.serial.empty())
    s << ", serial " << MatchValue(a.serial) << "\n";
  else
    s << ", no serial number: the rule holds for this adapter in USB socket " << a.usbPath
      << " only\n";
  s << "# It matches this one adapter: ModemManager leaves it alone";
  s << (a.hasLatencyTimer
            ? " and its latency timer\n# is set to 1 ms, which makes an update much faster.\n"
            : ".\n");
  s << "# Install it (and make it act) with:\n";
  // The device the name resolved to, not the name typed: safe to copy into a shell.
  s << "#   sdcard-update --udev-rule " << ShellQuoted(device) << " | sudo tee " << UdevRuleFile(a) << "\n";
  s << "#   sudo udevadm control --reload-rules\n";
  s << "#   then unplug the adapter and plug it in again.\n";
  s << "# Delete the file to undo it.\n";
  // Two rules because they act on different devices: the ModemManager mark is a property of the
  // tty, while latency_timer is an attribute of its usb-serial parent. The match fits both, since
  // ATTRS and KERNELS also search the parents.
  s << "ACTION==\"add|change\", SUBSYSTEM==\"tty\", " << match
    << ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
  if (a.hasLatencyTimer)
    s << "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", " << match << ", ATTR{latency_timer}=\"1\"\n";
  return s.str();
}

int PrintUdevRule(const std::string& port, std::ostream& out, std::ostream& err) {
  // Usage errors: the name would end up in a comment of a file piped into sudo tee.
  if (port.empty()) {
    err << "sdcard-update: --udev-rule: no port name given\n";
    return engine::kExitUsage;
  }
  // Checked before the port is looked up; VisibleText keeps the raw characters off the terminal.
  if (HasControlCharacter(port)) {
    err << "sdcard-update: --udev-rule: port name \"" << firmware::VisibleText(port)
        << "\" holds control characters\n";
    return engine::kExitUsage;
  }
  std::string error;
  const auto adapter = FindUsbAdapter(port, error);
  if (!adapter) {
    err << "sdcard-update: " << firmware::VisibleText(error) << "\n";
    return engine::FailureRow(engine::Code(engine::TFailure::PortNotReady)).exitStatus;
  }
  out << FormatUdevRule(*adapter) << std::flush;
  return 0;
}

void AddUdevRuleOption(CLI::App& app) {
  // CLI11 runs the callback while it handles the command line, so the program ends there.
  // std::exit does not unwind the stack: locals of the callers are not destroyed.
  app.add_option_function<std::string>(
         "--udev-rule",
         [](const std::string& port) {
           // Nothing else on the command line matters once the rule is asked for.
           std::exit(PrintUdevRule(port, std::cout, std::cerr));
         },
         "print a udev rule for the USB adapter of PORT alone (ModemManager\nleaves it alone, "
         "1 ms latency timer) and how to install it")
      ->type_name("PORT");
}

}  // namespace cli
