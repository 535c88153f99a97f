#pragma once
// The pauses between frames drain the line: a reply that comes late, or the
// rest of one, is discarded while the pause runs instead of after it.
#include "engine/clock.h"
#include "engine/serial_port.h"

namespace engine {

// Discards what arrives on `port` until `end` on `clock`. If bytes are still
// coming in at `end`, the rest of that frame is waited out too: until the
// line has been quiet for one frame time, but no longer than one frame time
// past `end`. False: a port operation failed.
bool DrainUntil(ISerialPort& port, IClock& clock, IClock::TTime end);

}  // namespace engine
