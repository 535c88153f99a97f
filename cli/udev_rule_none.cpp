// Systems without udev (Windows): there is no rule to print, so no option.
#include "cli/udev_rule.h"

namespace cli {

void AddUdevRuleOption(CLI::App&) {}

}  // namespace cli
