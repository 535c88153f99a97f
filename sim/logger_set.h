#pragma once
// The loggers one tarvo-sim process serves: the command line's values (one
// for all, or a comma-separated list with one per logger) expanded into one
// complete description per logger, with its own link, flash and stats files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "sim/fault_injector.h"

namespace sim {

// As given; an empty list means "not given". A list shorter than the number
// of loggers repeats its last value.
struct TLoggerOptions {
  std::vector<uint16_t> Class, LoggerVersion, Platform, Print, ControllerVersion;
  std::vector<double> Drop, Corrupt, Truncate, Late, OutOfOrder, CommitFail, VerifyFlip;
  std::vector<uint32_t> BusyPolls, EndFailures;
  std::vector<uint64_t> UnplugAfter;
  bool NotReady = false;
  bool BadMagic = false;
  uint32_t LateMinMs = 300, LateMaxMs = 300;  // one delay range for every logger
  // For every logger: how replies held back are overtaken and released.
  uint32_t OutOfOrderFrames = 1, OutOfOrderMs = 565;
  TFrameKinds OutOfOrderKinds;
  uint32_t Seed = 1;
  std::string Link, FlashOut, Stats;  // a path; with several loggers "{n}" or a folder
};

struct TLoggerSetup {
  TDeviceConfig Device;
  TFaultConfig Faults;
  uint32_t Seed = 1;  // its own, so two loggers never share a fault sequence
  uint64_t UnplugAfter = 0;
  std::string Link, FlashOut, Stats;  // empty: default link, no file
};

// One description per logger, numbered 1..count. Loggers whose identity is not given
// are spread over both controller routes and both built-in images, so a
// station of simulated loggers exercises every path. `defaultLink` is the
// link of a single logger; several get "-<n>" appended. nullopt and `error`
// for a path that cannot name several files.
std::optional<std::vector<TLoggerSetup>> ExpandLoggers(const TLoggerOptions& o, unsigned count,
                                                      const std::string& defaultLink, std::string& error);

// The file of logger n for `pattern`: every "{n}" replaced by n; a folder
// (existing, or written with a trailing '/') holds "<stem>-<n><ext>"; a plain
// path is taken as it is for a single logger. Empty stays empty; nullopt when
// several loggers would share one file.
std::optional<std::string> PathFor(const std::string& pattern, unsigned n, unsigned count,
                                   const std::string& stem, const std::string& ext);

// Creates the folders that --link, --flash-out and --stats name with a
// trailing '/' (and their parents), so "--link dir/" works on a fresh dir.
// False and `error` when one cannot be made.
bool MakeGivenFolders(const TLoggerOptions& o, std::string& error);

}  // namespace sim
