#pragma once
// Intel HEX line codec: upper-case digits only, at most 64 data bytes.
#include <array>
#include <cstdint>
#include <string>

namespace firmware {

// True and `out` = value for '0'..'9' and 'A'..'F'; false (out unchanged) otherwise.
bool HexDigitToNibble(char c, uint8_t& out);
// Upper-case digit of v mod 16.
char NibbleToHexChar(unsigned v);

// The line and record buffers of one update run. Each worker owns one, so
// several runs could go on at once.
struct THexCodec {
  // One line, without line end.
  std::string HexLine;
  // [0] count N, [1] address high, [2] address low, [3] type, [4..N+3] data, [N+4] checksum.
  std::array<uint8_t, 260> HexRecord{};

  // Reads HexLine into HexRecord; true when the line is well formed.
  bool DecodeHexLine();
  // Writes HexRecord into HexLine; false (HexLine = ":") when the count exceeds 64.
  bool EncodeHexLine();
};

}  // namespace firmware
