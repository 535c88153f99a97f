/*
 * Scans the command line for a version or help request, writes the answer to the caller's stream
 * and hands back an exit status, leaving the exit itself to the caller.
 */
#include "app/program_info.h"

#include <string_view>

#include "sdcard_version.h"

namespace app {

std::optional<int> AnswerInfoRequest(int argc, const char* const* argv, std::ostream& out) {
  // Starts at 1 because argv[0] is the program's name. The first match wins: `--help --version`
  // prints only the help. Values of other options are not skipped, so `--screenshot --help` prints
  // the help too.
  for (int i = 1; i < argc; ++i) {
    // As a string_view the argument is compared by its text; two plain char pointers would be
    // compared by address.
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      out << "sdcard_up_date " << sdcard::kVersion << "\n";
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      out << "Usage: sdcard_up_date [cc:-] [mf:+] [f:+]\n\n"
             "The window program that updates the firmware of the SD-card controller inside a\n"
             "TARVO data logger over a serial port.\n\n"
             "Options:\n"
             "  cc:-       choose the image without comparing the device class\n"
             "  mf:+       the update clears the measurements: ask before each update\n"
             "  f:+        in the internal mode, also offer writing a firmware file from disk\n"
             "  --version  print the version and exit\n"
             "  --help     print this help and exit\n\n"
             "For scripts and tests (the window opens as usual):\n"
             "  --start              press Update 200 ms after the start\n"
             "  --echo-report        print every report line on standard output\n"
             "  --screenshot FILE    save the program's windows as a PNG image, then end\n"
             "  --delay MS           with --screenshot: this long after the start (default 3000)\n"
             "  --at-progress N      with --screenshot: once the progress reaches N %\n"
             "  --quit-when-idle     end as soon as the window has been shown\n\n"
             "The internal mode is switched on per user by intern=9058 in\n"
             "~/.config/Halvorn/Tarvo.conf. The same update from the command line: sdcard-update.\n";
      return 0;
    }
  }
  // Empty is not the same as 0: callers must test whether a status is present, since 0 means
  // answered.
  return std::nullopt;
}

}  // namespace app
