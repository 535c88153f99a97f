// A failed open of a COM port: the run's reason and the diagnostics' finding
// say the same, and a port held by another program is named as such.
#include <gtest/gtest.h>

#include "engine/windows/open_errors.h"

namespace {

TEST(OpenFailure, ReasonAndFindingPerError) {
  const struct {
    DWORD error;
    const char* reason;   // begins the run's reason
    const char* finding;  // the finding's text
    bool fix;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "cannot open COM7: no such port (", "COM7 does not exist", true},
      {ERROR_PATH_NOT_FOUND, "cannot open COM7: no such port (", "COM7 does not exist", true},
      {ERROR_ACCESS_DENIED, "cannot open COM7: in use by another program (", "COM7 is held by another program",
       true},
      {ERROR_SHARING_VIOLATION, "cannot open COM7: in use by another program (",
       "COM7 is held by another program", true},
      {ERROR_GEN_FAILURE, "cannot open COM7: ", "COM7 cannot be opened: ", false},
  };
  for (const auto& c : cases) {
    const std::string reason = engine::OpenFailureText("COM7", c.error);
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    // The system's code travels with the text, whatever the system's language.
    EXPECT_NE(reason.find("(error " + std::to_string(c.error) + ")"), std::string::npos) << reason;
    const engine::TPortFinding f = engine::OpenFailureFinding("COM7", c.error);
    EXPECT_EQ(f.severity, engine::TFindingSeverity::Problem) << c.error;
    EXPECT_EQ(f.text.rfind(c.finding, 0), 0u) << f.text;
    EXPECT_EQ(!f.fix.empty(), c.fix) << f.text;
  }
}

}  // namespace
