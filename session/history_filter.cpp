// Which history entries a read shows, for the station's file and the shared
// database alike.
#include <cctype>
#include <cstdio>
#include <ctime>

#include "session/shared_history.h"

#ifdef _WIN32
// Both names turn a broken-down time into seconds reading it as UTC, which the zone branch of
// ParseHistoryTime needs; mktime would read it as local time.
#define timegm _mkgmtime
#endif

namespace session {
namespace {

using Clock = std::chrono::system_clock;

// A range running past the end gives false instead of reading beyond the text, so the parser can
// probe for optional parts without checking the length first.
bool Digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Call only after Digits has accepted the same range: stoi throws when it finds no number.
int Number(const std::string& s, size_t at, size_t n) { return std::stoi(s.substr(at, n)); }

std::optional<Clock::time_point> LocalMidnight(int daysBack) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // The day may drop to 0 here; mktime normalises it, so one day back from 1 March becomes the
  // last day of February.
  t.tm_mday -= daysBack;
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  // Daylight saving may have differed at that midnight from now, so mktime has to work it out
  // anew.
  t.tm_isdst = -1;
  const std::time_t at = std::mktime(&t);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return Clock::from_time_t(at);
}

}  // namespace

std::optional<Clock::time_point> ParseHistoryTime(const std::string& text) {
  if (text == "today") return LocalMidnight(0);
  if (text == "yesterday") return LocalMidnight(1);
  // YYYY-MM-DD, then optionally [T ]HH:MM[:SS[.fff]], then optionally Z or +HH:MM / -HH:MM.
  if (!Digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2) || text[7] != '-' ||
      !Digits(text, 8, 2))
    return std::nullopt;
  std::tm t{};
  t.tm_year = Number(text, 0, 4) - 1900;
  t.tm_mon = Number(text, 5, 2) - 1;
  t.tm_mday = Number(text, 8, 2);
  size_t at = 10;
  int millis = 0;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    if (!Digits(text, at + 1, 2) || at + 3 >= text.size() || text[at + 3] != ':' || !Digits(text, at + 4, 2))
      return std::nullopt;
    t.tm_hour = Number(text, at + 1, 2);
    t.tm_min = Number(text, at + 4, 2);
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, at + 1, 2)) return std::nullopt;
      t.tm_sec = Number(text, at + 1, 2);
      at += 3;
      if (at < text.size() && text[at] == '.') {
        size_t end = at + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == at + 1) return std::nullopt;
        // Padded, then cut to exactly three digits: ".5" becomes "500" and ".1239" becomes "123",
        // truncated rather than rounded.
        const std::string fraction = (text.substr(at + 1, end - at - 1) + "00").substr(0, 3);
        millis = std::stoi(fraction);
        at = end;
      }
    }
  }
  // Second 60 is let through for a leap second.
  if (t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 60)
    return std::nullopt;
  std::time_t seconds;
  // Without a zone the text is taken as this machine's local time.
  if (at == text.size()) {
    t.tm_isdst = -1;
    seconds = std::mktime(&t);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  } else {
    int offset = 0;  // minutes east of UTC
    if (text[at] == 'Z' && at + 1 == text.size()) {
      offset = 0;
    } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 && Digits(text, at + 1, 2) &&
               text[at + 3] == ':' && Digits(text, at + 4, 2)) {
      offset = Number(text, at + 1, 2) * 60 + Number(text, at + 4, 2);
      if (text[at] == '-') offset = -offset;
    } else {
      return std::nullopt;
    }
    // The offset counts east of UTC, so it is subtracted: 12:00+02:00 has offset 120, loses 7200
    // seconds and gives 10:00 UTC.
    seconds = timegm(&t) - static_cast<std::time_t>(offset) * 60;
  }
  return Clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

// The criteria that are set must all hold, and an empty filter passes everything. An entry lacking
// a field, or holding it in another type, fails only when the filter asks about that field.
bool Passes(const nlohmann::json& entry, const THistoryFilter& filter) {
  if (!filter.tags.empty()) {
    const auto tags = entry.find("tags");
    if (tags == entry.end() || !tags->is_object()) return false;
    for (const auto& [key, value] : filter.tags) {
      const auto v = tags->find(key);
      if (v == tags->end() || !v->is_string() || v->get<std::string>() != value) return false;
    }
  }
  if (!filter.station.empty()) {
    const auto station = entry.find("station");
    if (station == entry.end() || !station->is_string() || station->get<std::string>() != filter.station)
      return false;
  }
  // Both bounds are inclusive and apply to when the run ended, so an entry without a readable end
  // fails as soon as either is set.
  if (filter.since || filter.until) {
    const auto end = entry.find("end");
    if (end == entry.end() || !end->is_string()) return false;
    const auto at = ParseHistoryTime(end->get<std::string>());
    if (!at) return false;
    if (filter.since && *at < *filter.since) return false;
    if (filter.until && *at > *filter.until) return false;
  }
  return true;
}

}  // namespace session
