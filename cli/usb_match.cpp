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

std::optional<std::pair<std::string, std::string>> ParseVidPid(const std::string& text) {
  if (text.size() != 9 || text[4] != ':') return std::nullopt;
  const std::string vid = Lower(text.substr(0, 4)), pid = Lower(text.substr(5));
  for (const std::string& part : {vid, pid})
    if (!std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isxdigit(c); }))
      return std::nullopt;
  return std::pair{vid, pid};
}

bool MatchesUsb(const std::optional<TUsbIdentity>& usb,
                const std::vector<std::pair<std::string, std::string>>& matches) {
  if (matches.empty()) return true;
  if (!usb) return false;
  return std::any_of(matches.begin(), matches.end(), [&](const auto& m) {
    return m.first == Lower(usb->vendorId) && m.second == Lower(usb->productId);
  });
}

}  // namespace cli
