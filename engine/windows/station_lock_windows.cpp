#include "engine/station_lock.h"

#include <windows.h>

#include "engine/windows/win_text.h"

namespace engine {
namespace {

class TMutexLock final : public TStationLock {
 public:
  explicit TMutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~TMutexLock() override { ::CloseHandle(mutex_); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  HANDLE mutex_;
};

}  // namespace

std::string StationLockPath() { return "Local\\sdcard-update-station"; }

// A named object of the session: it goes with the process that made it,
// however that process ends.
TStationLockResult TakeStationLock() {
  TStationLockResult r;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Local\\sdcard-update-station");
  if (!mutex) {
    r.error = "CreateMutex: " + WinErrorText(::GetLastError());
    return r;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    r.holder = "another sdcard-update on this computer";
    return r;
  }
  r.lock = std::make_unique<TMutexLock>(mutex);
  return r;
}

}  // namespace engine
