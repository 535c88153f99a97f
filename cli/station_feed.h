#pragma once
// What a station tells a line system while it runs: with --json one JSON
// object per line for each event of each logger (plugged, started, progress,
// finished, skipped) and a summary; without, the result lines and the summary
// as text. Runs call it from their own threads; the lines are written apart
// from them (cli/feed_writer.h), whole and in order, each JSON line with its
// sequence number.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/feed_writer.h"
#include "cli/session_names.h"

namespace cli {

class TStationFeed {
 public:
  // Event lines go to `out` when `json`; the summary goes to `out` as a JSON
  // line with `json`, else as text to `status`.
  TStationFeed(bool json, std::FILE* out, std::FILE* status);

  // A text line for `out` (a result line without --json).
  void Line(const std::string& text);

  void Plugged(const std::string& port, const std::string& runId, const std::optional<TUsbIdentity>& usb);
  // An output for one run: its first line is the run's start, its progress
  // an event at every 5 % (and at 100 %).
  std::unique_ptr<IRunnerOutput> RunOutput(const std::string& port, const std::string& runId);
  // The run's result object as the finished event (the result line itself is the caller's).
  void Finished(const TRunResult& result);
  // A logger the station leaves alone (already updated here).
  void Skipped(const std::string& port, const std::string& reason);
  // A port whose run was not started after all: it was no longer the device
  // checked when it appeared. No logger was touched; not counted.
  void LeftAlone(const std::string& port, const std::string& runId, const std::string& reason);
  // Good, failed by exit status, skipped, refused before any frame: at the end and on request.
  void Summary(bool final);
  // Delivers what is queued while the reader takes it (a reader that took
  // nothing for 2 s gets no more, nor one after 5 s); the lines not delivered.
  uint64_t Close();

 private:
  friend class TRunEvents;
  void Write(const nlohmann::json& event);

  const bool json_;
  std::FILE* const status_;
  TFeedWriter writer_;
  std::mutex lock_;  // the counts
  int good_ = 0, skipped_ = 0, refused_ = 0;
  std::map<int, int> failed_;  // by exit status
};

}  // namespace cli
