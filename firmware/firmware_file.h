#pragma once
// Readers of the firmware file: eight key=value header lines, then Intel HEX
// lines. The system never writes such a file.
#include <istream>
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

// The value of `line` if its key equals `key`, else empty.
std::string KeyValue(const std::string& line, const std::string& key);

// Text-to-integer conversion of header values ("$", "x", "X", "0x", "0X"
// prefixes, sign, 32-bit range, nothing after the digits). Throws EConvertError.
int32_t StrToInt(const std::string& value);

// Reads the eight header lines from `reader` into `header`, field by field.
// Throws EConvertError or EInOutError; fields read before the failure keep
// their new values.
void ReadFirmwareHeader(std::istream& reader, TBl3FileHeader& header);

// Header and HEX lines. False (silently) when the header cannot be read;
// a failure while reading the lines throws EInOutError.
bool LoadFirmwareFile(const std::string& path, TBl3FileHeader& header,
                      std::vector<std::string>& lines);

// Header only. Throws EInOutError or EConvertError.
void ReadFirmwareFileHeader(const std::string& path, TBl3FileHeader& header);

}  // namespace firmware
