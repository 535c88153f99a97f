/*
 * Turns what happens at a station's ports into output lines and keeps the counts behind the
 * summary. Events are built as JSON objects and pass through Write, which drops them when the feed
 * is in text mode; Line goes to the same writer in either mode. Each run gets its own TRunEvents,
 * which calls back into the shared feed from the run's thread. The counts have their own lock,
 * held just long enough to add or copy, and released before a line is queued or printed.
 */
#include "cli/station_feed.h"

#include <chrono>
#include <cstdlib>

#include "session/session.h"
#include "session/traceability.h"

namespace cli {
namespace {

// An empty runId becomes JSON null, not "", so the key is present either way; Skipped relies on
// this, having no run to name.
nlohmann::json Event(const char* name, const std::string& port, const std::string& runId) {
  return {{"schema", session::kJsonSchema},
          {"event", name},
          {"port", port},
          {"runId", runId.empty() ? nlohmann::json() : nlohmann::json(runId)},
          {"time", IsoTime(std::chrono::system_clock::now())}};
}

// The lines queued for a reader that falls behind; SDCARD_FEED_BUFFER_BYTES
// sets another bound (the tests make it small).
size_t FeedLimit() {
  const char* given = std::getenv("SDCARD_FEED_BUFFER_BYTES");
  // atoll yields 0 for text that is no number, so an unset, zero, negative or non-numeric value
  // falls back to 1 << 20 = 1048576 bytes.
  const long long n = given ? std::atoll(given) : 0;
  return n > 0 ? static_cast<size_t>(n) : size_t{1} << 20;
}

std::string Dump(const nlohmann::json& e) {
  // Indent -1 keeps the object on one line, and line breaks inside strings come out escaped. The
  // replace handler turns invalid UTF-8, which a USB descriptor may hold, into U+FFFD where the
  // default handler would throw.
  return e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

TFeedWriter::TLostLine LostLine(bool json) {
  // Captures the flag by value because the writer keeps the callable after this function has
  // returned.
  return [json](uint64_t count, uint64_t seq) {
    if (!json)
      return "sdcard-update: " + std::to_string(count) + " line(s) lost here: the reader of this output fell behind\n";
    nlohmann::json e = {{"schema", session::kJsonSchema},
                        {"event", "lost"},
                        {"count", count},
                        {"seq", seq},
                        {"time", IsoTime(std::chrono::system_clock::now())}};
    return Dump(e);
  };
}

}  // namespace

// One run's events, from the run's thread.
class TRunEvents final : public IRunnerOutput {
 public:
  TRunEvents(TStationFeed& feed, std::string port, std::string runId)
      : feed_(feed), port_(std::move(port)), runId_(std::move(runId)) {}
  // The text is dropped; the call just marks the start.
  void Report(const std::string&) override { Started(); }
  void Info(const std::string&) override {}
  void Progress(int percent) override {
    Started();
    // Every 5 % at most: a light or a counter needs no more, and the feed stays small.
    if (percent < last_ + 5 && !(percent == 100 && last_ < 100)) return;
    // With last_ at -5 the first 0 passes, 3 is dropped, 5 passes; after 97, 100 passes by the
    // exception, and a second 100 is dropped. last_ only rises, so a run's percentages never go
    // back, even when a restart reports 0 again.
    last_ = percent;
    nlohmann::json e = Event("progress", port_, runId_);
    e["percent"] = percent;
    feed_.Write(e);
  }

 private:
  void Started() {
    // A restarted run reports its start again; the latch keeps that to one "started" event per
    // run.
    if (started_) return;
    started_ = true;
    feed_.Write(Event("started", port_, runId_));
  }

  // A reference, so the feed must outlive every output that RunOutput hands out.
  TStationFeed& feed_;
  const std::string port_, runId_;
  bool started_ = false;
  int last_ = -5;
};

TStationFeed::TStationFeed(bool json, std::FILE* out, std::FILE* status)
    : json_(json), status_(status), writer_(out, FeedLimit(), LostLine(json)) {}

void TStationFeed::Write(const nlohmann::json& event) {
  if (!json_) return;
  // Written the moment the reader takes it: a line system reads the feed while the shift runs.
  writer_.Push([&event](uint64_t seq) {
    // The number is known only inside the callback, hence a copy to add it to.
    nlohmann::json e = event;
    e["seq"] = seq;
    return Dump(e);
  });
}

void TStationFeed::Line(const std::string& text) {
  writer_.Push([&text](uint64_t) { return text + "\n"; });
}

uint64_t TStationFeed::Close() {
  // Long enough for a reader that reads, short against a stop's time limit.
  return writer_.Close(std::chrono::seconds(2), std::chrono::seconds(5));
}

void TStationFeed::Plugged(const std::string& port, const std::string& runId,
                           const std::optional<TUsbIdentity>& usb) {
  nlohmann::json e = Event("plugged", port, runId);
  e["usb"] = usb ? ToJson(*usb) : nlohmann::json();
  Write(e);
}

std::unique_ptr<IRunnerOutput> TStationFeed::RunOutput(const std::string& port, const std::string& runId) {
  return std::make_unique<TRunEvents>(*this, port, runId);
}

void TStationFeed::Finished(const TRunResult& r) {
  {
    // The order of the tests matters: the tag command's status is nonzero too and would otherwise
    // count as a failure, and the up-to-date text is looked at only for exit status 0.
    std::lock_guard<std::mutex> hold(lock_);
    // Refused before any frame (a tag missing, the tag command failed): the unit was never touched.
    if (r.exitStatus == session::kTagCommandExitStatus) ++refused_;
    else if (r.exitStatus != 0) ++failed_[r.exitStatus];
    else if (r.resultText == session::kUpToDateText) ++skipped_;  // --skip-current left it alone
    else ++good_;
  }
  nlohmann::json e = ToJson(r);
  e["event"] = "finished";
  e["time"] = IsoTime(std::chrono::system_clock::now());
  Write(e);
}

void TStationFeed::Skipped(const std::string& port, const std::string& reason) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++skipped_;
  }
  nlohmann::json e = Event("skipped", port, "");
  e["reason"] = reason;
  Write(e);
}

void TStationFeed::LeftAlone(const std::string& port, const std::string& runId, const std::string& reason) {
  nlohmann::json e = Event("leftAlone", port, runId);
  e["reason"] = reason;
  Write(e);
}

void TStationFeed::Summary(bool final) {
  // Starts as an object so that a station without failures reports {} and not null.
  nlohmann::json failed = nlohmann::json::object();
  int good = 0, skipped = 0, failedCount = 0, refused = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [status, count] : failed_) {
      failed[std::to_string(status)] = count;
      failedCount += count;
    }
    good = good_;
    skipped = skipped_;
    refused = refused_;
  }
  if (json_) {
    Write({{"schema", session::kJsonSchema},
           {"event", "summary"},
           {"final", final},
           {"good", good},
           {"failed", failed},
           {"failedCount", failedCount},
           {"skipped", skipped},
           {"refused", refused},
           {"time", IsoTime(std::chrono::system_clock::now())}});
    return;
  }
  // The opening " (" is added here and the ")" in the call below. With failed_ holding 30: 2 and
  // 44: 1 the line reads "3 failed (2 with exit 30, 1 with exit 44)"; without failures both are
  // left out.
  std::string byStatus;
  for (const auto& [status, count] : failed.items())
    byStatus += (byStatus.empty() ? " (" : ", ") + std::to_string(count.get<int>()) + " with exit " + status;
  std::fprintf(status_, "Station %s: %d good, %d failed%s, %d skipped, %d refused before any frame\n",
               final ? "ended" : "so far", good, failedCount, byStatus.empty() ? "" : (byStatus + ")").c_str(), skipped,
               refused);
  std::fflush(status_);
}

}  // namespace cli
