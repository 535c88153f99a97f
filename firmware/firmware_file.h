#pragma once
// Readers of the firmware file: eight key=value header lines, then Intel HEX
// lines. The system never writes such a file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/header.h"

namespace firmware {

// A value that is not a valid integer; the text names it:
// "'' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file could not be opened or read.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loading was cancelled through the flag passed to LoadFirmwareFile.
class ELoadCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest firmware file that is read: 1 MiB. A full 64 KiB controller
// image in 64-byte records is about 150 KB of text, the built-in images are
// under 40 KB; anything larger is not a firmware file.
inline constexpr std::uintmax_t kMaxFirmwareFileBytes = 1024 * 1024;

// Refuses, without opening it, anything but a regular file of at most
// kMaxFirmwareFileBytes: a device, FIFO or folder would block, act on the
// open or never end. Throws EInOutError with the reason.
void CheckFirmwareFile(const std::string& path);

// The value of `line` if its key equals `key`, else empty.
std::string KeyValue(const std::string& line, const std::string& key);

// Text-to-integer conversion of header values ("$", "x", "X", "0x", "0X"
// prefixes, sign, 32-bit range, nothing after the digits). Throws EConvertError.
int32_t StrToInt(const std::string& value);

// Reads the eight header lines from `reader` into `header`, field by field.
// Throws EConvertError or EInOutError; fields read before the failure keep
// their new values.
void ReadFirmwareHeader(std::istream& reader, TBl3FileHeader& header);

// Lines 1 to 8 of a firmware file are its header.
inline constexpr std::size_t kFirmwareHeaderLines = 8;

// A line past the header that holds "=" (or a record with "=" in the
// header's place): no HEX record holds "=", so it is a damaged record, and
// the "=" rule drops it unseen (the records around it would be written as if
// it had never been there).
struct TDroppedLine {
  std::size_t number = 0;  // 1-based, in the file
  std::string text;
};

// Header and HEX lines. False (silently) when the header cannot be read
// (CheckFirmwareFile's refusals included); a failure while reading the lines
// throws EInOutError. `cancel`, when given, is read between blocks of the
// file: once true, loading stops with ELoadCancelled. `dropped`, when given,
// gets the first such damaged record that the "=" rule dropped, if any.
bool LoadFirmwareFile(const std::string& path, TBl3FileHeader& header,
                      std::vector<std::string>& lines, const std::atomic<bool>* cancel = nullptr,
                      std::optional<TDroppedLine>* dropped = nullptr);

// Header only. Throws EInOutError or EConvertError.
// Both readers check the path (CheckFirmwareFile), open it without waiting
// and check the open file again: a path swapped for a FIFO or device in
// between is refused, never waited on.
void ReadFirmwareFileHeader(const std::string& path, TBl3FileHeader& header);

}  // namespace firmware
