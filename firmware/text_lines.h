#pragma once
// Line splitting shared by the firmware file readers. A line ends at CR LF,
// at LF or at a lone CR; the text is taken as 8-bit bytes, unchanged.
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

// Reads the next line into `line` (without its end). At the end of the input
// `line` is empty and the result false; that is not an error.
bool ReadTextLine(std::istream& in, std::string& line);

// Every line of `text`, in order. A break at the very end adds no entry;
// empty lines inside the text are kept as empty entries.
std::vector<std::string> SplitTextLines(std::string_view text);

}  // namespace firmware
