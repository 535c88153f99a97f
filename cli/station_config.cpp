#include "cli/station_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli/usb_match.h"
#include "firmware/visible_text.h"
#include "session/traceability.h"

namespace cli {
namespace {

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys{"match",    "match-serial", "station-name", "operator",
                                             "tag",      "tag-command",  "tag-timeout",  "history-file",
                                             "history-db"};
  return keys;
}

}  // namespace

std::vector<std::string> StationConfigPaths() {
  std::vector<std::string> paths{"/etc/sdcard_up_date/station.conf"};
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    paths.push_back(std::string(config) + "/sdcard_up_date/station.conf");
  else if (const char* home = std::getenv("HOME"); home && *home)
    paths.push_back(std::string(home) + "/.config/sdcard_up_date/station.conf");
  return paths;
}

bool ReadStationConfig(const std::string& path, TStationConfig& config, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return true;
    error = firmware::VisibleText(path) + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::map<std::string, std::vector<std::string>> mine;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = firmware::VisibleText(path) + ":" + std::to_string(number);
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = where + ": expected key = value";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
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
    if (given(key)) continue;
    const std::string& where = config.where.at(key);
    auto bad = [&](const std::string& why) {
      error = where + ": " + key + ": " + why;
      return false;
    };
    const std::string& last = values.back();
    if (key == "match" || key == "match-serial") {
      if (!o.all && !o.station) continue;
      for (const std::string& v : values) {
        if (key == "match" && !ParseVidPid(v)) return bad("expected VID:PID in hex, e.g. 0403:6001");
        (key == "match" ? o.match : o.matchSerial).push_back(v);
      }
    } else if (key == "tag") {
      for (const std::string& v : values) {
        if (!session::ParseTag(v)) return bad("expected KEY=VALUE");
        o.tags.push_back(v);
      }
    } else if (key == "tag-timeout") {
      char* end = nullptr;
      const double seconds = std::strtod(last.c_str(), &end);
      if (last.empty() || *end || !(seconds >= 0.1 && seconds <= 3600)) return bad("expected seconds, 0.1 to 3600");
      o.tagTimeout = seconds;
    } else if (last.empty()) {
      return bad("empty");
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
