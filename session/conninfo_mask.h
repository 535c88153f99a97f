#pragma once
// The secrets of a libpq connection string (the password, the TLS key's
// passphrase, whatever libpq marks as secret), overwritten where they are
// written: in key=value words (plain, quoted, with backslash escapes) and in a
// postgresql:// URI (user:password@, ?key=value, percent-encoded or not).
#include <set>
#include <string>

namespace session {

// Where the database client cannot be asked which of its keywords hold
// secrets (a build without it), these are.
const std::set<std::string>& KnownSecretKeys();

// `url` with every byte of the value of each key of `secretKeys` (and of a
// URI's password) as written replaced by '*': the same length, every other
// byte unchanged (so a process's arguments can be overwritten in place).
// Text that is neither form comes back unchanged.
std::string MaskSecretsText(const std::string& url, const std::set<std::string>& secretKeys);

}  // namespace session
