#pragma once
// The labelled summary of an identify-only run: logger, SD controller, the
// image an update would write, whether it is up to date. One text for every
// face (sdcard-update --info, the window's Info > Logger...).
#include <ostream>

#include "session/run_result.h"

namespace session {

void WriteIdentification(const TRunResult& r, std::ostream& out);

}  // namespace session
