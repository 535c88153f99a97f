/*
 * Turns a connection string into a keyword map through libpq, and the map back into text:
 * ConnInfoText keeps every value, password included, while ConnInfoTarget picks out only user,
 * host, port and database or service.
 */
#include "session/pg_conninfo.h"

#include <libpq-fe.h>

namespace session {

std::optional<TConnInfo> ParseConnInfo(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return std::nullopt;
  TConnInfo info;
  // The option array ends at a null keyword; an option with a null value was not given and stays
  // out of the map.
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val) info[o->keyword] = o->val;
  PQconninfoFree(options);
  return info;
}

const std::set<std::string>& SecretConnInfoKeys() {
  // Built once, on first use. The password is put in first, so it is in the set even when
  // PQconndefaults returns null.
  static const std::set<std::string> keys = [] {
    std::set<std::string> secret{"password"};
    if (PQconninfoOption* options = PQconndefaults()) {
      for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (o->dispchar && std::string(o->dispchar) == "*") secret.insert(o->keyword);
      PQconninfoFree(options);
    }
    return secret;
  }();
  return keys;
}

std::string ConnInfoText(const TConnInfo& info) {
  std::string text;
  for (const auto& [key, value] : info) {
    if (!text.empty()) text += ' ';
    text += key + "='";
    for (char c : value) {
      // A quote or backslash would end or alter the quoted value: a'b is written as 'a\'b'.
      if (c == '\'' || c == '\\') text += '\\';
      text += c;
    }
    text += '\'';
  }
  return text;
}

std::string ConnInfoTarget(const TConnInfo& info) {
  auto value = [&info](const char* key) {
    const auto found = info.find(key);
    return found == info.end() ? std::string() : found->second;
  };
  std::string host = value("host");
  if (host.empty()) host = value("hostaddr");
  if (host.empty()) host = "localhost";
  std::string target;
  if (!value("user").empty()) target += value("user") + "@";
  target += host;
  if (!value("port").empty()) target += ":" + value("port");
  const std::string service = value("service");
  // Without a dbname the service is named, else the user: user u and port 5433 alone give
  // "u@localhost:5433/u".
  target += "/" + (value("dbname").empty() ? (service.empty() ? value("user") : "service " + service)
                                          : value("dbname"));
  return target;
}

}  // namespace session
