/*
 * Stamps and stores report lines, and joins them with a header into the saved text.
 */
#include "window/report_log.h"

#include <cstdio>

namespace window {

std::string ReportLine(const TClockTime& t, const std::string& text) {
  char stamp[16];
  // The remainders keep each field to two digits and perhaps a minus sign, so the stamp fits its
  // 16 bytes.
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return std::string(stamp) + " -> " + text;
}

std::string ReportFileText(const std::vector<std::string>& header, const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : header) out += l + '\n';
  if (!header.empty()) out += '\n';
  for (const std::string& l : lines) out += l + '\n';
  return out;
}

const std::string& TReportLog::Add(const TClockTime& time, const std::string& text) {
  lines_.push_back(ReportLine(time, text));
  // The reference holds only until the next Add or Clear.
  return lines_.back();
}

}  // namespace window
