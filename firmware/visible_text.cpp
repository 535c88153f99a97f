/*
 * Escapes bytes one by one, so text of any content can be shown in a message.
 */
#include "firmware/visible_text.h"

namespace firmware {

std::string VisibleText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte such as 0x9B would be negative and index outside kDigits.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

std::string QuotedPath(std::string_view path) { return "\"" + VisibleText(path) + "\""; }

}  // namespace firmware
