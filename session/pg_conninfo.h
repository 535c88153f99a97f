#pragma once
// A libpq connection string (key=value words or a postgresql:// URI) taken
// apart, so that it can be shown without its password and given the bounds
// every connection of ours needs.
#include <map>
#include <optional>
#include <set>
#include <string>

namespace session {

using TConnInfo = std::map<std::string, std::string>;  // keyword -> value, only those given

// Empty when libpq cannot read `url`; libpq's own message is not passed on,
// as it may quote the password.
std::optional<TConnInfo> ParseConnInfo(const std::string& url);

// The keywords whose values libpq itself treats as secret (it shows them as
// "*" in its dialogs: the password, the TLS key's passphrase, and whatever a
// later libpq adds), asked of the library that is linked.
const std::set<std::string>& SecretConnInfoKeys();

// key='value' words libpq reads back as the same settings.
std::string ConnInfoText(const TConnInfo& info);

// "user@host:port/dbname" of what is given, for every output.
std::string ConnInfoTarget(const TConnInfo& info);

}  // namespace session
