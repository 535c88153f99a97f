/*
 * Cuts text into lines by the same line-end rules, from a stream one line at a time or from a
 * whole text at once.
 */
#include "firmware/text_lines.h"

namespace firmware {

bool ReadTextLine(std::istream& in, std::string& line) {
  line.clear();
  using Traits = std::istream::traits_type;
  std::istream::int_type c = in.get();
  // Only an end before the first byte is false; a last line without a line end still counts.
  if (Traits::eq_int_type(c, Traits::eof())) return false;
  while (!Traits::eq_int_type(c, Traits::eof())) {
    const char ch = Traits::to_char_type(c);
    if (ch == '\n') break;
    if (ch == '\r') {
      if (Traits::eq_int_type(in.peek(), Traits::to_int_type('\n'))) in.get();
      break;
    }
    line += ch;
    c = in.get();
  }
  return true;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch != '\n' && ch != '\r') {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF, which would otherwise add an empty line.
    if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = ++i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace firmware
