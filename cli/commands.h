#pragma once
// The commands of sdcard-update; each returns the exit status.
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "engine/posix/port_diagnostics.h"

namespace cli {

struct TCommandOptions {
  std::string port;
  std::string file;
  bool noClassCheck = false;
  int maxRestarts = 10;
  bool listPorts = false;
  bool images = false;
  std::string checkPort;
  bool info = false;
  std::string historyPath;  // empty: the run is not recorded
};

int Update(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar);
int IdentifyOnly(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar);
int ListImages(const TCommandOptions& o, std::ostream& out, std::ostream& err);
int ListPorts(std::ostream& out);
// Findings with their fixes, one per line.
void PrintFindings(const std::vector<engine::TPortFinding>& findings, std::ostream& out);
int CheckPort(const std::string& port, std::ostream& out);

}  // namespace cli
