#pragma once
// The command-line options and the internal-mode switch, read the same by
// every window face.
#include <optional>
#include <string>
#include <vector>

#include "engine/update_context.h"

namespace window {

// The value of the first argument that begins with `key` (letters A-Z compared
// without case, the argument strictly longer than the key), at most 1000
// characters; `def` when no argument matches. `args` excludes the program path.
std::string ParamValue(const std::vector<std::string>& args, const std::string& key, const std::string& def);

// The settings that start-up derives from the options "cc:", "mf:", "f:" and
// the internal-mode switch.
engine::TSettings ReadSettings(const std::vector<std::string>& args, bool internal);

// The stored switch "intern" (as text; none when the value is missing)
// switches the internal modes on when it is an integer equal to 9058.
bool IsInternalValue(const std::optional<std::string>& value);

}  // namespace window
