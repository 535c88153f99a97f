#include "engine/child_process.h"

namespace engine {

// Helper programs are run on Linux stations only.
TChildResult RunChild(const std::string&, const std::vector<std::pair<std::string, std::string>>&, int,
                      const std::atomic<bool>*, const std::vector<std::string>&) {
  TChildResult r;
  r.error = "running a helper program is not supported on this system";
  return r;
}

}  // namespace engine
