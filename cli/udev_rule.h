#pragma once
// A udev rule for the one USB serial adapter a logger hangs on: ModemManager
// leaves that adapter alone and, where the adapter has one, its latency timer
// is 1 ms. The rule matches nothing else on the machine, so an unrelated modem
// or adapter keeps working as before.
#include <iosfwd>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace cli {

// What the rule matches on, as sysfs has it for the adapter's USB device.
struct TUsbAdapter {
  std::string tty;           // kernel name of the port, e.g. ttyUSB0
  std::string vendorId;      // four hex digits
  std::string productId;     // four hex digits
  std::string serial;        // empty when the adapter reports none
  std::string usbPath;       // kernel name of the USB device (its socket), e.g. 1-2.3
  std::string manufacturer;  // for the comment only
  std::string product;       // for the comment only
  bool hasLatencyTimer = false;
  std::string devNode;       // the port's device, e.g. /dev/ttyUSB0 (empty: /dev/<tty>)
};

// The USB adapter behind `port` (a path, a link to one, or a bare name such
// as ttyUSB0), looked up through libudev. Sets `error` when there is none.
std::optional<TUsbAdapter> FindUsbAdapter(const std::string& port, std::string& error);

// Where the rule goes: /etc/udev/rules.d/60-tarvo-logger-<vid>-<pid>[-<serial>].rules
std::string UdevRuleFile(const TUsbAdapter& adapter);

// The rules file: comment lines that name the adapter and give the commands
// that install the file (with the resolved device, shell-quoted: the name the
// user typed may hold anything), then the rules.
std::string FormatUdevRule(const TUsbAdapter& adapter);

// `text` as one word for a POSIX shell: unchanged when it holds only
// characters no shell treats specially, else in single quotes.
std::string ShellQuoted(const std::string& text);

// Prints the rule for `port` on `out`; returns the exit status: 0, 2 for an
// empty name or one with control characters, or 10 when the port is missing
// or is no USB adapter (the reason on `err`).
int PrintUdevRule(const std::string& port, std::ostream& out, std::ostream& err);

// --udev-rule PORT: prints the rule and ends the program with that status.
void AddUdevRuleOption(CLI::App& app);

}  // namespace cli
