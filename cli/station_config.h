#pragma once
// The station's configuration file: defaults for a station started without a
// wrapper script (a service). "key = value" lines, '#' comments; the user's
// file ($XDG_CONFIG_HOME/sdcard_up_date/station.conf) over the system's
// (/etc/sdcard_up_date/station.conf), and options given on the command line
// over both. docs/station.md lists the keys.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace cli {

// Values by key, in file order; where each key was last set ("FILE:LINE").
struct TStationConfig {
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, std::string> where;
};

// The files read, the system's first; the user's is left out when neither
// XDG_CONFIG_HOME nor HOME is set.
std::vector<std::string> StationConfigPaths();

// Larger is no station file: it is refused, not read.
constexpr size_t kMaxStationConfigBytes = 64 * 1024;

// Reads `path` into `config`: a key set in it replaces what an earlier file
// gave that key (every value of a repeated key is kept). A missing file is no
// error; otherwise false with `error` ("FILE:LINE: what", or "FILE: why it is
// not read (fix: ...)" for a file that is no regular one, too large, or one
// that someone other than root or this user could have written).
bool ReadStationConfig(const std::string& path, TStationConfig& config, std::string& error);

// Sets the options the configuration has and the command line did not give
// (`given` says, by key); the match rules only for --all and --station.
// False with `error` for a key or value it does not take.
bool ApplyStationConfig(const TStationConfig& config, const std::function<bool(const std::string&)>& given,
                        TCommandOptions& o, std::string& error);

}  // namespace cli
