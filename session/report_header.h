#pragma once
// The header of a saved report: which program wrote it and when, and the run
// its lines belong to, so that the file speaks for itself. Every time in it
// is written one way (IsoTime).
#include <chrono>
#include <string>
#include <vector>

#include "session/run_result.h"

namespace session {

struct TReportFacts {
  std::string toolVersion;
  std::chrono::system_clock::time_point saved;
  const TRunResult* run = nullptr;  // the latest run; nullptr: none yet
  bool ended = false;               // the run is over and its outcome final
  std::string fileSha256;           // of the run's firmware file as it is now; empty: it cannot be read
};

// The lines, texts from outside (port, names, file) with control characters made visible.
std::vector<std::string> ReportHeader(const TReportFacts& facts);

}  // namespace session
