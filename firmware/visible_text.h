#pragma once
// Text taken from a firmware file, made safe for a terminal or a message.
#include <string>
#include <string_view>

namespace firmware {

// Printable ASCII stays as it is; every other byte (control characters, NUL,
// DEL, bytes of 0x80 and above) becomes \xHH, and a backslash becomes \\, so
// an escape sequence cannot act on a terminal and a NUL cannot end a message.
std::string VisibleText(std::string_view text);

// A file's name in a message: visible text between double quotes.
std::string QuotedPath(std::string_view path);

}  // namespace firmware
