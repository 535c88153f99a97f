#pragma once
// A report line as the report window shows it: "hh-nn-ss -> text", local time.
#include <ctime>
#include <string>

namespace cli {

std::string ReportLine(const std::string& text, std::time_t now);

}  // namespace cli
