#pragma once
// The state file (--state): one simulated logger as it is kept between
// processes and across power losses, as JSON. A new simulator given the
// same file is the same logger.
#include <optional>
#include <string>

#include "sim/device_model.h"

namespace sim {

struct TLoggerState {
  TDeviceConfig Identity;  // class, versions, platform and print
  TPersistent Kept;
};

std::string StateToJson(const TLoggerState& state);
// nullopt and `error` for text that is not a state this simulator wrote.
std::optional<TLoggerState> StateFromJson(const std::string& text, std::string& error);

// Reads the file; nullopt without an error when it does not exist.
std::optional<TLoggerState> LoadState(const std::string& path, std::string& error);
// Through a temporary file, synced, then renamed over `path`.
bool SaveState(const std::string& path, const TLoggerState& state, std::string& error);

}  // namespace sim
