#pragma once
// The pauses between frames drain the line: a reply that comes late, or the
// rest of one, is discarded while the pause runs instead of after it.
#include <cstddef>

#include "engine/clock.h"
#include "engine/serial_port.h"

namespace engine {

// Whole replies among the discarded bytes: 8-byte frames with a good CRC,
// one after the other from the first byte discarded. Anything else (a stray
// byte, a damaged frame, a port that does not hand its bytes over) ends the
// count, so noise is never taken for a late reply.
struct TDrainedReplies {
  size_t enough = 0;  // the drain ends as soon as this many came (0: it runs its time)
  size_t seen = 0;
};

// Discards what arrives on `port` until `end` on `clock`. If bytes are still
// coming in at `end`, the rest of that frame is waited out too: until the
// line has been quiet for one frame time, but no longer than one frame time
// past `end`. With `replies`, counts the whole replies discarded and ends
// early once there are enough. False: a port operation failed.
bool DrainUntil(ISerialPort& port, IClock& clock, IClock::TTime end, TDrainedReplies* replies = nullptr);

}  // namespace engine
