#pragma once
// Appends every update session of the window to the history file, the same
// line the command line writes, once the session has ended.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/run_result.h"
#include "engine/reactions.h"
#include "engine/update_context.h"

namespace cli {
class TResultCollector;
}

namespace app {

class TRunHistory {
 public:
  TRunHistory();
  ~TRunHistory();

  // Every notification as the window handles it, with its reactions. When it
  // ends the session, the session is appended; returns a warning text when
  // that failed (the update itself is not affected), else empty.
  std::string Handle(int32_t code, int32_t value, const std::vector<engine::TOutput>& outputs,
                     const engine::TUpdateContext& context, const std::string& port);

 private:
  cli::TRunResult result_;
  std::unique_ptr<cli::TResultCollector> session_;
};

}  // namespace app
