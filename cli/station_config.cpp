/*
 * Turns station files into option defaults in two stages. Reading parses one file at a time into a
 * shared configuration, so reading the paths in the order they are returned lets a later file
 * override an earlier one. Applying then checks the values and copies them into the options,
 * skipping the keys the command line gave. Reading rejects unknown keys and malformed lines, while
 * bad values surface only when applied, with the remembered file and line in the message.
 */
#include "cli/station_config.h"

#include <cstdlib>
#include <sstream>

#include "cli/station_start.h"
#include "cli/usb_match.h"
#include "engine/small_file.h"
#include "firmware/visible_text.h"
#include "session/traceability.h"

namespace cli {
namespace {

// Carriage return counts as blank, so a file with CRLF line ends reads the same as one with LF.
std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Each key here needs its branch in ApplyStationConfig; one without it would be accepted and then
// have no effect.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys{"match",    "match-serial", "station-name", "operator",
                                             "tag",      "tag-command",  "tag-timeout",  "history-file",
                                             "history-db", "require-match", "require-tag", "tag-parallel"};
  return keys;
}

}  // namespace

std::vector<std::string> StationConfigPaths() {
  std::vector<std::string> paths{"/etc/sdcard_up_date/station.conf"};
  // Only an absolute XDG_CONFIG_HOME counts; an empty or relative one falls through to HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    paths.push_back(std::string(config) + "/sdcard_up_date/station.conf");
  else if (const char* home = std::getenv("HOME"); home && *home)
    paths.push_back(std::string(home) + "/.config/sdcard_up_date/station.conf");
  return paths;
}

bool ReadStationConfig(const std::string& path, TStationConfig& config, std::string& error) {
  // It names the command run for every logger (as root, for a service): only
  // what its owner wrote is read, and a FIFO or device there never holds us up.
  const engine::TSmallFile file = engine::ReadConfigFile(path, kMaxStationConfigBytes);
  if (file.missing) return true;
  if (!file.error.empty()) {
    error = firmware::VisibleText(path) + ": " + firmware::VisibleText(file.error) +
            (file.fix.empty() ? "" : " (fix: " + firmware::VisibleText(file.fix) + ")");
    return false;
  }
  std::istringstream in(file.text);
  // Collected per file first: repeats within one file add up, while the merge at the end replaces
  // an earlier file's whole list. With match set twice in the system's file and once in the
  // user's, only the user's one remains.
  std::map<std::string, std::vector<std::string>> mine;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = firmware::VisibleText(path) + ":" + std::to_string(number);
    line = Trim(line);
    // A '#' opens a comment only at the start of a line; after a value it is part of the value.
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first '=', so "tag = lot=42" gives the key "tag" and the value "lot=42".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = where + ": expected key = value";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    // Removed after trimming, so quotes preserve blanks at the ends of a value. The size check
    // keeps a lone quote from counting as a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    bool known = false;
    for (const std::string& k : Keys()) known = known || k == key;
    if (!known) {
      error = where + ": unknown key \"" + firmware::VisibleText(key) + "\"";
      return false;
    }
    mine[key].push_back(value);
    config.where[key] = where;
  }
  for (auto& [key, values] : mine) config.values[key] = std::move(values);
  return true;
}

bool ApplyStationConfig(const TStationConfig& config, const std::function<bool(const std::string&)>& given,
                        TCommandOptions& o, std::string& error) {
  for (const auto& entry : config.values) {
    // References, not a structured binding: clang 14 cannot capture a binding in a lambda.
    const std::string& key = entry.first;
    const std::vector<std::string>& values = entry.second;
    // A key given on the command line drops all of the file's values for it; the two are not
    // merged.
    if (given(key)) continue;
    const std::string& where = config.where.at(key);
    auto bad = [&](const std::string& why) {
      error = where + ": " + key + ": " + why;
      return false;
    };
    // Safe to take, since a key is stored only together with a value. Single-valued keys use this
    // last one.
    const std::string& last = values.back();
    if (key == "match" || key == "match-serial") {
      // --check-port says whether a station here would serve the port.
      if (!o.all && !o.station && o.checkPort.empty()) continue;
      for (const std::string& v : values) {
        if (key == "match" && !ParseVidPid(v)) return bad("expected VID:PID in hex, e.g. 0403:6001");
        (key == "match" ? o.match : o.matchSerial).push_back(v);
      }
    } else if (key == "tag") {
      for (const std::string& v : values) {
        if (const std::string why = session::TagProblem(v); !why.empty()) return bad(why);
        if (o.station && !StationTagProblem(v).empty()) return bad(StationTagProblem(v));
        o.tags.push_back(v);
      }
    } else if (key == "require-tag") {
      for (const std::string& v : values) {
        // Adding "=x" makes a complete tag, so the tag check can judge the key alone: "lot" is
        // tested as "lot=x".
        if (!session::TagProblem(v + "=x").empty()) return bad("expected a tag's KEY");
        o.requiredTags.push_back(v);
      }
    } else if (key == "tag-parallel") {
      if (last == "yes" || last == "true") o.tagParallel = true;
      else if (last == "no" || last == "false") o.tagParallel = false;
      else return bad("expected yes or no");
    } else if (key == "tag-timeout") {
      char* end = nullptr;
      const double seconds = std::strtod(last.c_str(), &end);
      // `*end` rejects trailing text such as "5s". The range is written as a negation so that NaN,
      // which fails every comparison, is refused too.
      if (last.empty() || *end || !(seconds >= 0.1 && seconds <= 3600)) return bad("expected seconds, 0.1 to 3600");
      o.tagTimeout = seconds;
    } else if (key == "require-match") {
      if (last == "yes" || last == "true") o.requireMatch = true;
      else if (last == "no" || last == "false") o.requireMatch = false;
      else return bad("expected yes or no");
    } else if (last.empty()) {
      // Stands ahead of the remaining branches, so none of the text keys below can be set to an
      // empty value.
      return bad("empty");
    } else if ((key == "station-name" || key == "operator") && !session::RunTextProblem(last).empty()) {
      const std::string why = session::RunTextProblem(last);
      return bad("a name " + (why == "a control character" ? "with " + why : why));
    } else if (key == "station-name") {
      o.stationName = last;
    } else if (key == "operator") {
      o.operatorName = last;
    } else if (key == "tag-command") {
      o.tagCommand = last;
    } else if (key == "history-file") {
      o.historyFile = last;
    } else if (key == "history-db") {
      o.historyDb = last;
    }
  }
  return true;
}

}  // namespace cli
