/*
 * Puts the local time before a report text: at 14:05:09 "14-05-09 -> text".
 */
#include "cli/report_line.h"

namespace cli {

std::string ReportLine(const std::string& text, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H-%M-%S", &local);
  return std::string(stamp) + " -> " + text;
}

}  // namespace cli
