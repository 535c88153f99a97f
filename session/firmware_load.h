#pragma once
// A firmware file read once, checked, and given to every port's catalogue.
#include <atomic>
#include <string>
#include <vector>

#include "firmware/header.h"

namespace session {

struct TLoadedFile {
  std::string path;
  firmware::TBl3FileHeader header{};
  std::vector<std::string> lines;
};

// Reads `path`; 0, or 2 (refused) or 20 (cancelled) with the reason in `why`.
int LoadFirmware(const std::string& path, TLoadedFile& file, std::string& why,
                 const std::atomic<bool>* interrupted = nullptr);

}  // namespace session
