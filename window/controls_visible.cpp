/*
 * Makes control characters in text visible byte by byte, after first folding blanks where one line
 * is wanted.
 */
#include "window/controls_visible.h"

#include "firmware/visible_text.h"

namespace window {

std::string ControlsVisible(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and wrongly pass the test
    // for below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) out += firmware::VisibleText(std::string(1, c));
    else out += c;
  }
  return out;
}

std::string OneLineVisible(const std::string& text) {
  std::string spaced;
  for (const char c : text) {
    const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    // Leading blanks and repeats are dropped, so "a\r\n b" becomes "a b".
    if (space && (spaced.empty() || spaced.back() == ' ')) continue;
    spaced += space ? ' ' : c;
  }
  if (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
  return ControlsVisible(spaced);
}

}  // namespace window
