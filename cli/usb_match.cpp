/*
 * Decides which serial adapters qualify, by USB ids and serial number. ParseVidPid brings an id
 * pair to lower case, and MatchesUsb lowers the adapter's own ids to compare with it. The
 * adapter's serial goes through WildcardMatch, case and all.
 */
#include "cli/usb_match.h"

#include <algorithm>
#include <cctype>

namespace cli {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& text) {
  // Greedy with one back-track point: the last '*' seen.
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      // A mismatch after a '*' lets that star swallow one more character and retries the rest.
      // "A*C" on "ABCC" first gives the star "B", then "BC", and so reaches the end of both.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::pair<std::string, std::string>> ParseVidPid(const std::string& text) {
  // Nine characters with the colon at index 4 leave exactly four on each side, so both substr
  // calls stay in range.
  if (text.size() != 9 || text[4] != ':') return std::nullopt;
  const std::string vid = Lower(text.substr(0, 4)), pid = Lower(text.substr(5));
  for (const std::string& part : {vid, pid})
    if (!std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isxdigit(c); }))
      return std::nullopt;
  return std::pair{vid, pid};
}

bool MatchesUsb(const std::optional<TUsbIdentity>& usb,
                const std::vector<std::pair<std::string, std::string>>& matches,
                const std::vector<std::string>& serialPatterns) {
  if (matches.empty() && serialPatterns.empty()) return true;
  if (!usb) return false;
  const bool ids = matches.empty() || std::any_of(matches.begin(), matches.end(), [&](const auto& m) {
                     return m.first == Lower(usb->vendorId) && m.second == Lower(usb->productId);
                   });
  const bool serial =
      serialPatterns.empty() || std::any_of(serialPatterns.begin(), serialPatterns.end(), [&](const std::string& p) {
        // An adapter without a serial fits no pattern, not even "*", which WildcardMatch would
        // accept for empty text.
        return !usb->serial.empty() && WildcardMatch(p, usb->serial);
      });
  return ids && serial;
}

}  // namespace cli
