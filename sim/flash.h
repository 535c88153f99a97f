#pragma once
// The controller's 64 KiB program flash, erased to 0xFF, with a note of
// which 64-byte blocks were ever written.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class TFlash {
 public:
  static constexpr size_t kSize = 0x10000;
  static constexpr size_t kBlock = 64;

  TFlash() { bytes_.fill(0xFF); }

  // Back to the erased state: every byte 0xFF, no block written.
  void Erase() { *this = TFlash(); }

  // False (nothing written) when the range runs past the end.
  bool Write(uint32_t address, const uint8_t* data, size_t n);
  uint8_t At(uint32_t address) const { return bytes_[address % kSize]; }
  bool BlockWritten(size_t block) const { return written_.test(block); }
  // Start addresses of the written blocks, ascending.
  std::vector<uint32_t> WrittenBlocks() const;

 private:
  std::array<uint8_t, kSize> bytes_;
  std::bitset<kSize / kBlock> written_;
};

// The written blocks as Intel HEX: one 64-byte data record per block,
// ascending, then the end-of-file record; each line ends with "\n".
std::string FlashToHex(const TFlash& flash);

// The data records (type 0) of Intel HEX text written into `flash`, with
// extended linear addresses; false and `error` for a line that does not
// parse or a record outside the flash.
bool LoadHex(const std::string& text, TFlash& flash, std::string& error);

// Writes `content` to a temporary file beside `path` and renames it over
// `path`, so a reader sees the old file or the new one, never half of one.
// With `durable`, the content is on the disk before the rename (a file
// that must survive a crash of the machine, not only of the process).
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error,
                         bool durable = false);

}  // namespace sim
