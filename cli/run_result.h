#pragma once
// What one update (or identify-only) run of one logger ended with: the facts a
// script, the history file and the summary table need. The command line fills
// it while it serves the run; ToJson gives the object that --json prints and
// the history stores, one per port.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cli {

struct TUsbIdentity {
  std::string vendorId, productId;  // hex, as udev gives them
  std::string vendor, model, serial;
};

struct TRunResult {
  std::string toolVersion;
  std::string port;
  std::optional<TUsbIdentity> usb;  // where udev knows the adapter
  // The logger, once identified.
  std::optional<int32_t> loggerClass;
  std::string loggerName, loggerVersion;
  // Its SD controller, once identified.
  std::string controllerPlatform, controllerPrint, controllerVersion;
  // The image chosen: a built-in index, or the loaded file's path.
  std::optional<int32_t> imageIndex;
  std::string imageFile;
  std::string imageVersion, imageBootloader;
  std::string imageSha256;  // of the lines written, in order
  // The outcome.
  int exitStatus = 1;
  int32_t resultCode = 0;  // 0 success, else the failure code
  std::string resultText;
  int restarts = 0;
  int failedAttempts = 0;
  bool firmwareIncomplete = false;  // the controller may hold an incomplete firmware
  std::chrono::system_clock::time_point start, end;
};

// The object of --json (field names documented in the man page).
nlohmann::json ToJson(const TRunResult& r);

}  // namespace cli
