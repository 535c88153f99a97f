/*
 * Keeps the flash contents with a bitmap of written blocks, converts them to and from Intel HEX,
 * and replaces files atomically. Everything that fills the flash passes through Write, which
 * checks the range and marks the blocks; FlashToHex then follows those marks and so skips
 * untouched areas.
 */
#include "sim/flash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "firmware/hex_codec.h"

namespace sim {

bool TFlash::Write(uint32_t address, const uint8_t* data, size_t n) {
  // Testing the address first keeps the subtraction from wrapping. 64 bytes fit at 0xFFC0, but at
  // 0xFFC1 only 63 are left and the write is refused whole.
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
    // A block goes out in full even if only part of it was written; the rest reads 0xFF. Two
    // address bytes are enough for 64 KiB.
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

bool LoadHex(const std::string& text, TFlash& flash, std::string& error) {
  uint32_t upper = 0;
  size_t lineNo = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Firmware files carry key=value lines in front of the records.
    if (line.empty() || line[0] != ':') continue;
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      unsigned value = 0;
      if (std::sscanf(line.c_str() + i, "%2x", &value) != 1) break;
      bytes.push_back(static_cast<uint8_t>(value));
    }
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    // A colon plus whole digit pairs has odd length. The count byte excludes five others: itself,
    // two for the address, the type and the checksum. The sum of them all must be 0 modulo 256, as
    // in ":00000001FF", where 1 + 0xFF = 0x100.
    if (line.size() % 2 == 0 || bytes.size() < 5 || bytes.size() != bytes[0] + 5u || sum != 0) {
      error = "line " + std::to_string(lineNo) + ": not an Intel HEX record";
      return false;
    }
    const uint8_t type = bytes[3];
    if (type == 4 && bytes[0] == 2) upper = (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16);
    if (type != 0) continue;
    const uint32_t address = upper | (uint32_t{bytes[1]} << 8) | bytes[2];
    // Records are written as they are read, so those before a failing line stay in the flash.
    if (!flash.Write(address, &bytes[4], bytes[0])) {
      error = "line " + std::to_string(lineNo) + ": record outside the 64 KiB flash";
      return false;
    }
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error, bool durable) {
  // The same directory keeps the rename within one file system, and the process id keeps two
  // processes off the same temporary file.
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
  const bool synced = !durable || fsync(fd) == 0;
  // The order matters: sync, close, then rename. A failed sync skips the close, so it is done
  // below, after errno has been read.
  if (!synced || close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    if (!synced) close(fd);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
