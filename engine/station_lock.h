#pragma once
// One station per computer. Two stations watching the same ports would both
// see every logger appear and race for it; the one that loses records a
// failure for a logger it never touched. A station holds this lock from its
// start to its end; a second one is refused and told who holds it. One
// implementation per platform (engine/posix/, engine/windows/).
#include <memory>
#include <string>

namespace engine {

class TStationLock {
 public:
  virtual ~TStationLock() = default;
};

struct TStationLockResult {
  std::unique_ptr<TStationLock> lock;  // null when not taken
  // When not taken: who holds it ("pid 812, user sdcard-station, since ...")
  // or, when the lock could not be tried at all, `error` with the system's reason.
  std::string holder;
  std::string error;
};

// Takes the station lock without waiting, and leaves who took it (process,
// user, time) for a second station to name. On POSIX the lock is a file in a
// folder only the station's user can write: $SDCARD_LOCK_DIR, else the
// service's $RUNTIME_DIRECTORY, else $XDG_RUNTIME_DIR (/run for root without
// one). A folder others can write, or a lock file of another user, is an
// `error`: what such a file says is never taken for a station's word.
TStationLockResult TakeStationLock();

// Where the lock lives (for messages and tests).
std::string StationLockPath();

}  // namespace engine
