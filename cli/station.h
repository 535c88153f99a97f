#pragma once
// Station mode for a production line: waits for loggers to be plugged in,
// updates every port that appears once, prints one result line per logger
// and goes on until interrupted.
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/session_names.h"

namespace cli {

struct TStationOptions {
  TPortRunOptions run;
  // USB vendor:product ids to serve (lower-case hex); empty: every port.
  std::vector<std::pair<std::string, std::string>> matches;
  std::vector<std::string> serialPatterns;  // adapter serials to serve (wildcards); empty: every serial
  // Each run's result as one JSON line on `out` the moment it ends (JSON
  // Lines); the result lines go to `status` then.
  bool json = false;
  bool again = false;  // update a logger again after it succeeded once
  // The ports to serve: USB ports and simulator links by default.
  std::function<std::vector<std::string>()> listPorts;
  std::string simDir;  // watched for simulator links; empty: the default folder
  int settleMs = 300;  // a new port is served once it has stayed this long
  // Set (by SIGUSR1) when the summary so far is asked for; taken back when printed.
  std::atomic<bool>* summaryRequested = nullptr;
};

// Runs until `interrupted`, then cancels the runs under way and waits for
// them. Result lines go to `out`, notes (a port skipped, a history warning)
// to `status`; with `json` the events of every run go to `out` as JSON Lines
// and the result lines to `status` (cli/station_feed.h). A summary ends it.
// Returns every run's result in the order they ended.
std::vector<TRunResult> RunStation(const TStationOptions& options, const std::atomic<bool>& interrupted,
                                   std::FILE* out, std::FILE* status);

// One result line: time, port, logger, controller before, image, result,
// duration, exit status, the run's tags and its id; a logger that would not be recognised when plugged in again (no
// unique USB serial, cli/logger_keys.h) is marked so.
std::string ResultLine(const TRunResult& r, bool recognisable = true);

}  // namespace cli
