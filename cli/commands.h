#pragma once
// The commands of sdcard-update; each returns the exit status.
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "cli/session_names.h"
#include "engine/port_diagnostics.h"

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
  bool json = false;     // the result as one JSON object on stdout
  bool jsonLines = false;  // --history as JSON Lines: one entry a line
  bool verbose = false;  // also a report line for every percent
  bool quiet = false;    // the outcome only
  // Several loggers, the station and the history (docs/station.md).
  std::vector<std::string> ports;  // every --port; `port` is the first
  bool all = false;
  bool station = false;
  std::vector<std::string> match;
  std::vector<std::string> matchSerial;  // --match-serial patterns
  bool requireMatch = false;  // a station without a match rule does not start
  // Traceability (docs/station.md): the unit's tags, who and where, the tag command.
  std::vector<std::string> tags;  // KEY=VALUE; with --history a filter
  std::string tagCommand;
  std::vector<std::string> requiredTags;  // --require-tag KEY
  bool tagParallel = false;  // tag commands of several loggers side by side
  double tagTimeout = 30;  // seconds
  std::string stationName, operatorName;
  bool skipCurrent = false;  // leave a controller at the image's version alone
  bool again = false;
  size_t historyShow = 20;
  bool historyShowGiven = false;
  std::string historyFile;
  bool noHistory = false;
  std::string historyPath;  // where this run is recorded; empty: nowhere
  // The shared history (docs/station.md).
  std::string historyDb;  // connection string; empty: none
  bool historySync = false;
  bool dryRun = false;
  std::string since, until;  // --history's time range
  std::string stationFilter;  // --station-name as given on the command line, a filter of --history
};

int Update(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar);
int IdentifyOnly(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar);
int ListImages(const TCommandOptions& o, std::ostream& out, std::ostream& err);
// Each port with what udev knows of its adapter; "no ports found" on `err` when there are none.
// With `json` one array on one line (empty when there are none).
int ListPorts(bool json, std::ostream& out, std::ostream& err);
// The labelled summary of an identification (--info).
void PrintIdentification(const TRunResult& r, std::ostream& out);
// Findings with their fixes, one per line.
void PrintFindings(const std::vector<engine::TPortFinding>& findings, std::ostream& out);
int CheckPort(const std::string& port, std::ostream& out);

}  // namespace cli
