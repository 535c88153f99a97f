// Arbitrary bytes as a firmware file: the readers fail cleanly or load.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz-firmware-" + std::to_string(getpid()) + ".txt";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  firmware::TBl3FileHeader header;
  std::vector<std::string> lines;
  try {
    if (firmware::LoadFirmwareFile(path, header, lines)) {
      for (const auto& line : lines)
        if (line.find('=') != std::string::npos) __builtin_trap();  // "=" lines are dropped
    } else if (!lines.empty()) {
      __builtin_trap();  // a failed header leaves the list empty
    }
  } catch (const std::exception&) {
  }
  try {
    firmware::ReadFirmwareFileHeader(path, header);
  } catch (const std::exception&) {
  }
  return 0;
}
