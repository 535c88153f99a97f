/*
 * Overwrites secret values in a copy of a connection string without changing its length. The
 * prefix decides the path: a URI is scanned for its password and query parameters, anything else
 * is walked as key = value words. Both find the bounds of each value in the text as written and
 * star out that range.
 */
#include "session/conninfo_mask.h"

#include <cctype>
#include <cstddef>

namespace session {
namespace {

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void Mask(std::string& text, size_t from, size_t to) {
  // The check against the size matters: a backslash as the last byte makes MaskWords step past the
  // end.
  for (size_t i = from; i < to && i < text.size(); ++i) text[i] = '*';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As libpq decodes a URI's parts.
std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hexadecimal digits after it is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// postgresql://[user[:password]@]hosts[/dbname][?key=value&...], read as libpq reads it.
void MaskUri(std::string& text, size_t start, const std::set<std::string>& secret) {
  size_t p = start;
  while (p < text.size() && text[p] != '@' && text[p] != '/') ++p;
  if (p < text.size() && text[p] == '@') {
    const size_t colon = text.find(':', start);
    if (colon < p) Mask(text, colon + 1, p);
    start = p + 1;
  }
  size_t param = text.find('?', start);
  while (param != std::string::npos && param < text.size()) {
    const size_t begin = param + 1;
    size_t end = text.find('&', begin);
    if (end == std::string::npos) end = text.size();
    const size_t eq = text.find('=', begin);
    // The key is compared decoded, so "p%61ssword" matches "password", but the range starred is
    // that of the raw text.
    if (eq < end && secret.count(PercentDecoded(text.substr(begin, eq - begin)))) Mask(text, eq + 1, end);
    param = end < text.size() ? end : std::string::npos;
  }
}

// key = value words: a value is quoted ('...') or ends at white space; a
// backslash takes the next character as it is, in either.
void MaskWords(std::string& text, const std::set<std::string>& secret) {
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && Space(text[p])) ++p;
    const size_t keyStart = p;
    while (p < text.size() && text[p] != '=' && !Space(text[p])) ++p;
    const std::string key = text.substr(keyStart, p - keyStart);
    while (p < text.size() && Space(text[p])) ++p;
    if (p >= text.size() || text[p] != '=') return;  // not libpq's form: left alone
    ++p;
    while (p < text.size() && Space(text[p])) ++p;
    const size_t valueStart = p;
    if (p < text.size() && text[p] == '\'') {
      ++p;
      while (p < text.size() && text[p] != '\'') p += text[p] == '\\' ? size_t{2} : size_t{1};
      // Masks between the quotes and leaves them in place. Since an escaped quote does not end the
      // value, all of a\'b is covered in 'a\'b'.
      if (secret.count(key)) Mask(text, valueStart + 1, p);
      ++p;
    } else {
      while (p < text.size() && !Space(text[p])) p += text[p] == '\\' ? size_t{2} : size_t{1};
      if (secret.count(key)) Mask(text, valueStart, p);
    }
  }
}

}  // namespace

const std::set<std::string>& KnownSecretKeys() {
  // Built once, at the first call; the returned reference stays valid afterwards.
  static const std::set<std::string> keys{"password", "sslpassword"};
  return keys;
}

std::string MaskSecretsText(const std::string& url, const std::set<std::string>& secretKeys) {
  std::string text = url;
  for (const char* prefix : {"postgresql://", "postgres://"}) {
    const std::string scheme = prefix;
    // On text shorter than the prefix, compare just reports a difference.
    if (text.compare(0, scheme.size(), scheme) == 0) {
      MaskUri(text, scheme.size(), secretKeys);
      return text;
    }
  }
  MaskWords(text, secretKeys);
  return text;
}

}  // namespace session
