/*
 * Gives the host name, the user name and random bytes from OpenSSL; a failed lookup yields an
 * empty string, a failed draw false.
 */
#include "engine/run_identity.h"

#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace engine {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer, so a name that fills it still ends in the zero left by the
  // initializer.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string LoginName() {
  // A service has no controlling terminal, so no login: its account's name then.
  char login[LOGIN_NAME_MAX + 1] = {};
  if (getlogin_r(login, sizeof login - 1) == 0 && login[0]) return login;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "";
}

bool RandomBytes(uint8_t* out, size_t size) {
  return size <= INT_MAX && RAND_bytes(out, static_cast<int>(size)) == 1;
}

}  // namespace engine
