/*
 * Pairs the begun line of a run with its end by run id. Entries queue in waiting_; an end whose id
 * is in open_ takes the begun line out of the queue, and Drain then passes entries to next_ up to
 * the first begun line still open. Flush has to follow the last entry, or what waits stays unsent.
 */
#include "session/history_runs.h"

namespace session {
namespace {

std::string RunIdOf(const nlohmann::json& e) {
  const auto it = e.find("runId");
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool IsBegunEntry(const nlohmann::json& entry) {
  const auto it = entry.find("entry");
  return it != entry.end() && it->is_string() && it->get<std::string>() == "begun";
}

void TRunsOnce::operator()(nlohmann::json&& entry) {
  const std::string id = RunIdOf(entry);
  if (IsBegunEntry(entry)) {
    if (!id.empty()) open_.insert(id);
  } else if (!id.empty() && open_.erase(id) != 0) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
      if (IsBegunEntry(*it) && RunIdOf(*it) == id) {
        waiting_.erase(it);
        break;
      }
  }
  waiting_.push_back(std::move(entry));
  Drain(false);
}

void TRunsOnce::Flush() { Drain(true); }

void TRunsOnce::Drain(bool all) {
  while (!waiting_.empty()) {
    nlohmann::json& front = waiting_.front();
    const bool open = IsBegunEntry(front) && open_.count(RunIdOf(front)) != 0;
    // With a window of 2, an open begun line and one entry wait; a second entry makes three, and
    // the begun line goes out.
    if (open && !all && waiting_.size() <= window_) return;
    if (open) open_.erase(RunIdOf(front));
    nlohmann::json e = std::move(front);
    waiting_.pop_front();
    next_(std::move(e));
  }
}

}  // namespace session
