#pragma once
// A short helper program run to its end with a time limit: its standard
// output is collected, its standard input is empty, its standard error is the
// caller's. It is judged by its own exit: output that a process it left
// behind keeps open is not waited for, and every process it started (in its
// process group, or in a session of its own) is killed when it ends. Safe to
// call from several threads at once.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace engine {

struct TChildResult {
  bool ran = false;        // it started and ended within the time limit
  bool timedOut = false;   // it was killed (with its process group) at the limit
  bool stopped = false;    // it was killed (likewise) because `stop` became true
  int exitStatus = -1;     // its exit status; -1 when it did not exit normally
  int signal = 0;          // the signal that ended it, if one did
  std::string output;      // its standard output, at most kMaxChildOutput bytes
  bool outputCut = false;  // it printed more than that: `output` lacks the rest
  std::string error;       // why it could not be started
};

// More output than this is not kept (the rest is read and dropped, and outputCut set).
inline constexpr size_t kMaxChildOutput = 64 * 1024;

// Runs `command` through the system's shell with the caller's environment,
// less the variables `withheld` names ("NAME", or "PREFIX*" for every name
// that begins with PREFIX), plus `environment` (which wins over variables of
// the same name). `stop`, if given, is looked at every 100 ms: once true the
// helper is killed.
TChildResult RunChild(const std::string& command, const std::vector<std::pair<std::string, std::string>>& environment,
                      int timeoutMs, const std::atomic<bool>* stop = nullptr,
                      const std::vector<std::string>& withheld = {});

}  // namespace engine
