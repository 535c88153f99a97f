#pragma once
// Who and where a run was made, and the randomness of its id: what the
// system says, on every platform.
#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

// The machine's host name; empty when the system does not say.
std::string HostName();
// The user the program runs as: the login name, else the account's name;
// empty when neither is known.
std::string LoginName();
// `size` bytes from the system's cryptographic random generator; false when it failed.
bool RandomBytes(uint8_t* out, size_t size);

}  // namespace engine
