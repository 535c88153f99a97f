#pragma once
// For outside text that should come with its control characters made visible
// already (the shared history's target and errors): makes sure, and leaves
// the text's own escapes as they are, where firmware::VisibleText would
// escape their backslashes once more.
#include <string>

namespace window {

// Control characters (below 0x20, and 0x7F) as \xHH; everything else as it is.
std::string ControlsVisible(const std::string& text);

// The same on one line: line breaks and tabs become single spaces, runs of
// spaces one, none at the ends.
std::string OneLineVisible(const std::string& text);

}  // namespace window
