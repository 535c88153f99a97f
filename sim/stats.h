#pragma once
// Counters of one simulator session, written as key=value lines on exit.
#include <cstdint>
#include <string>

#include "sim/fault_injector.h"

namespace sim {

struct TSimStats {
  uint64_t FramesReceived = 0;  // every 8-byte frame cut from the stream
  uint64_t Exchanges = 0;       // frames the device answered (before reply faults)
  uint64_t LinkResets = 0;      // link-reset frames (eight zeros), which want no answer
  uint64_t Unanswered = 0;      // every other frame the device did not answer
  uint64_t RepliesSent = 0;     // replies put on the line, faulty ones included
  uint64_t BytesReceived = 0;
  uint64_t BytesSent = 0;
  uint64_t IgnoredWhileBusy = 0;  // frames that arrived while a reply was pending
  uint64_t PartialsDropped = 0;   // partial frames dropped after a silent gap
  uint64_t ControllerRestarts = 0;
  uint64_t ProgrammingBegun = 0;  // begin-programming requests accepted
  // When the device had the first and the last frame (monotonic clock, µs):
  // the run as the device saw it, without the client's start and end.
  uint64_t FirstFrameUs = 0;
  uint64_t LastFrameUs = 0;
};

std::string FormatStats(const TSimStats& stats, const TFaultCounts& faults);

}  // namespace sim
