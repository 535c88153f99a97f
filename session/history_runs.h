#pragma once
// A run that may change a controller has two lines in the history: the one
// written before its first begin-programming request ("entry": "begun") and
// the one that ends it. A reader that shows runs wants each run once: the
// begun line only when no end follows it (the program was stopped).
#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace session {

// True for the line written before a run's programming began.
bool IsBegunEntry(const nlohmann::json& entry);

// Passes entries on in their order, leaving out the begun line of every run
// whose end follows. Only what comes after an unanswered begun line waits,
// and at most `window` entries: a begun line that long without its end is
// of a run that was stopped, and is passed on as it is.
class TRunsOnce {
 public:
  explicit TRunsOnce(std::function<void(nlohmann::json&&)> next, size_t window = 4096)
      : next_(std::move(next)), window_(window) {}
  void operator()(nlohmann::json&& entry);
  // Passes on what still waits (begun lines without an end).
  void Flush();

 private:
  void Drain(bool all);

  std::function<void(nlohmann::json&&)> next_;
  size_t window_;
  std::deque<nlohmann::json> waiting_;
  std::set<std::string> open_;  // run ids of begun lines in waiting_
};

}  // namespace session
