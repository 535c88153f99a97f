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
  std::vector<uint64_t> UnplugAfter, PowerLossAfter, SilentAfter;
  std::vector<double> ReplugAfter;  // seconds
  std::vector<std::string> UsbSerial;  // "{n}" is replaced by the logger's number
  std::string UsbId;                   // VID:PID, every logger with a serial
  std::vector<uint64_t> PauseAt;       // frames, every logger
  uint32_t PauseMs = 150;
  bool NotReady = false;
  bool BadMagic = false;
  uint32_t LateMinMs = 300, LateMaxMs = 300;  // one delay range for every logger
  // For every logger: how replies held back are overtaken and released.
  uint32_t OutOfOrderFrames = 1, OutOfOrderMs = 565;
  TFrameKinds OutOfOrderKinds;
  uint32_t Seed = 1;
  // A path; with several loggers "{n}" or a folder.
  std::string Link, FlashOut, Stats, State, FlashIn, FrameLog;
};

// What a simulated logger tells as its USB device, so the tool knows it
// again after a replug or in a new simulator process.
struct TUsbIdentityOption {
  std::string VendorId = "1209", ProductId = "0001";
  std::string Serial;  // empty: the logger shows no USB identity
};

struct TLoggerSetup {
  TDeviceConfig Device;
  TFaultConfig Faults;
  uint32_t Seed = 1;  // its own, so two loggers never share a fault sequence
  uint64_t UnplugAfter = 0;
  uint64_t PowerLossAfter = 0;
  uint64_t SilentAfter = 0;
  double ReplugAfter = 0;  // 0: an unplugged logger stays away
  TUsbIdentityOption Usb;
  std::vector<uint64_t> PauseAt;
  uint32_t PauseMs = 150;
  std::string Link, FlashOut, Stats;  // empty: default link, no file
  std::string State, FlashIn, FrameLog;  // empty: none
};

// "VID:PID", four hex digits each; false for anything else.
bool ParseUsbId(const std::string& text, std::string& vendorId, std::string& productId);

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
