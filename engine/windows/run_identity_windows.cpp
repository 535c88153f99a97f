/*
 * Supplies the computer name, the login name and random bytes, and reports a failure as an empty
 * string or false.
 */
#include "engine/run_identity.h"

#include <windows.h>
#include <bcrypt.h>
#include <lmcons.h>

#include <climits>

namespace engine {

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string LoginName() {
  char name[UNLEN + 1] = {};
  DWORD size = sizeof name;
  // On success the size counts the terminating zero, unlike GetComputerNameA's: "user" gives 5, so
  // one is taken off.
  return GetUserNameA(name, &size) && size > 0 ? std::string(name, size - 1) : std::string();
}

bool RandomBytes(uint8_t* out, size_t size) {
  return size <= ULONG_MAX &&
         BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace engine
