#include "sim/flash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "firmware/hex_codec.h"

namespace sim {

bool TFlash::Write(uint32_t address, const uint8_t* data, size_t n) {
  if (address > kSize || n > kSize - address) return false;
  for (size_t i = 0; i < n; ++i) {
    bytes_[address + i] = data[i];
    written_.set((address + i) / kBlock);
  }
  return true;
}

std::vector<uint32_t> TFlash::WrittenBlocks() const {
  std::vector<uint32_t> blocks;
  for (size_t b = 0; b < written_.size(); ++b)
    if (written_.test(b)) blocks.push_back(static_cast<uint32_t>(b * kBlock));
  return blocks;
}

std::string FlashToHex(const TFlash& flash) {
  std::string out;
  firmware::THexCodec codec;
  for (uint32_t address : flash.WrittenBlocks()) {
    auto& rec = codec.HexRecord;
    rec[0] = TFlash::kBlock;
    rec[1] = static_cast<uint8_t>(address >> 8);
    rec[2] = static_cast<uint8_t>(address);
    rec[3] = 0;
    for (size_t i = 0; i < TFlash::kBlock; ++i) rec[4 + i] = flash.At(static_cast<uint32_t>(address + i));
    codec.EncodeHexLine();
    out += codec.HexLine;
    out += '\n';
  }
  out += ":00000001FF\n";
  return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = tmp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t w = write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = tmp + ": " + std::strerror(errno);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(w);
  }
  if (close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
