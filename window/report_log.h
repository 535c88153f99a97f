#pragma once
// The report's lines: "hh-nn-ss -> text", kept in order, and the saved
// report (a header, a blank line, the lines).
#include <string>
#include <vector>

namespace window {

// A local time of day.
struct TClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "hh-nn-ss -> text".
std::string ReportLine(const TClockTime& time, const std::string& text);

// The lines as one text file: each line followed by a line end.
std::string ReportFileText(const std::vector<std::string>& header, const std::vector<std::string>& lines);

class TReportLog {
 public:
  // Appends the stamped line and returns it.
  const std::string& Add(const TClockTime& time, const std::string& text);
  void Clear() { lines_.clear(); }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace window
