// Any line: decoding never reads or writes out of bounds, and a line that
// decodes encodes back to itself when it is upper case.
#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/hex_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  firmware::THexCodec codec;
  codec.HexLine.assign(reinterpret_cast<const char*>(data), size);
  const std::string line = codec.HexLine;
  if (codec.DecodeHexLine()) {
    if (!codec.EncodeHexLine()) __builtin_trap();  // a decoded count is at most 64
    if (codec.HexLine != line) {
      // Only lower-case digits may differ.
      for (char c : line)
        if (c >= 'a' && c <= 'f') return 0;
      __builtin_trap();
    }
  }
  // Arbitrary record bytes: encoding is bounded by the count check.
  firmware::THexCodec raw;
  for (size_t i = 0; i < size && i < raw.HexRecord.size(); ++i) raw.HexRecord[i] = data[i];
  if (raw.EncodeHexLine() != (raw.HexRecord[0] <= 64)) __builtin_trap();
  return 0;
}
