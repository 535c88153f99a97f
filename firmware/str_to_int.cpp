/*
 * Converts a whole string to a 32-bit integer in one pass: leading spaces, one optional sign, an
 * optional hexadecimal prefix, then digits up to the very end. Anything else, trailing spaces
 * included, throws EConvertError.
 */
#include <cstdint>

#include "firmware/firmware_file.h"
#include "firmware/visible_text.h"

namespace firmware {
namespace {

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int32_t StrToInt(const std::string& value) {
  const auto invalid = [&value]() {
    return EConvertError("'" + VisibleText(value) + "' is not a valid integer value");
  };
  std::size_t i = 0;
  const std::size_t size = value.size();
  while (i < size && value[i] == ' ') ++i;

  bool negative = false;
  if (i < size && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }

  bool hex = false;
  if (i < size && (value[i] == '$' || value[i] == 'x' || value[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < size && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches an empty string, spaces alone, and a sign or prefix with no digit after it.
  if (i == size) throw invalid();

  // Decimal must fit a signed 32-bit number, hexadecimal any 32-bit pattern.
  const uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  const uint64_t base = hex ? 16 : 10;
  uint64_t number = 0;
  for (; i < size; ++i) {
    const int digit = DigitValue(value[i], hex);
    if (digit < 0) throw invalid();
    number = number * base + static_cast<uint64_t>(digit);
    // Checked after each digit, so the 64-bit number cannot wrap however long the text is.
    if (number > limit) throw invalid();
  }
  uint32_t bits = static_cast<uint32_t>(number);
  // Negating unsigned avoids signed overflow: "-2147483648" gives the bits 0x80000000, the lowest
  // int32_t, and "$FFFFFFFF" without a sign gives -1.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

}  // namespace firmware
