#pragma once
// The one way a firmware file is opened: without waiting (a FIFO put at the
// path after it was checked must not block the open), then checked again on
// the open file itself, so what is read is what was checked.
#include <cstddef>
#include <string>

namespace firmware {

class TFirmwareFileReader {
 public:
  // Opens `path` and refuses, with EInOutError, anything but a regular file
  // of at most kMaxFirmwareFileBytes.
  explicit TFirmwareFileReader(const std::string& path);
  ~TFirmwareFileReader();
  TFirmwareFileReader(const TFirmwareFileReader&) = delete;
  TFirmwareFileReader& operator=(const TFirmwareFileReader&) = delete;

  // Up to `size` bytes into `data`; 0 at the end. Throws EInOutError.
  std::size_t Read(char* data, std::size_t size);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace firmware
