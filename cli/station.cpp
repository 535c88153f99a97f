#include "cli/station.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>

#include "cli/logger_keys.h"
#include "cli/report_line.h"
#include "cli/station_feed.h"
#include "cli/session_names.h"
#include "cli/usb_match.h"
#include "engine/incomplete_firmware.h"
#include "engine/port_watch.h"
#include "firmware/visible_text.h"
#include "session/history_last_run.h"
#include "session/port_check.h"
#include "session/traceability.h"

namespace cli {
namespace {

using TClock = std::chrono::steady_clock;

}  // namespace

std::string ResultLine(const TRunResult& r, bool recognisable) {
  const double seconds = std::chrono::duration<double>(r.end - r.start).count();
  std::string logger = r.loggerName.empty() ? "-" : r.loggerName;
  if (r.usb && !r.usb->serial.empty()) logger += " #" + firmware::VisibleText(r.usb->serial);
  if (!recognisable) logger += " [no unique USB serial: new logger at every plug-in]";
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f s", seconds);
  std::string text = r.resultText.empty() ? "exit status " + std::to_string(r.exitStatus) : r.resultText;
  if (r.firmwareIncomplete) text += " " + std::string(engine::kIncompleteFirmwareText);
  if (r.previousRunIncomplete) text += " (" + std::string(session::kLoggerIncompleteText) + ")";
  std::string tags;
  for (const auto& [key, value] : r.tags) tags += "  " + firmware::VisibleText(key + "=" + value);
  return ReportLine(firmware::VisibleText(r.port) + "  " + logger + "  controller " +
                        (r.controllerVersion.empty() ? "-" : "V" + r.controllerVersion) + "  image " +
                        (r.imageVersion.empty() ? "-" : "V" + r.imageVersion) + "  " + firmware::VisibleText(text) +
                        "  " + duration +
                        "  exit " + std::to_string(r.exitStatus) + tags + (r.runId.empty() ? "" : "  run " + r.runId),
                    std::chrono::system_clock::to_time_t(r.end));
}

std::vector<TRunResult> RunStation(const TStationOptions& options, const std::atomic<bool>& interrupted,
                                   std::FILE* out, std::FILE* status) {
  const std::string simDir = options.simDir;
  auto list = options.listPorts ? options.listPorts : [simDir] { return engine::WatchedPorts(simDir); };
  engine::TPortWatch monitor(simDir);

  auto asSet = [](std::vector<std::string> v) { return std::set<std::string>(v.begin(), v.end()); };
  // Ports present at start are someone else's; only what appears later is served.
  std::set<std::string> present = asSet(list());
  TLoggerKeys keys;  // ports present at start count when telling clone adapters apart
  for (const std::string& p : present) keys.Arrived(p, UsbIdentityOf(p));
  std::map<std::string, TClock::time_point> arriving;
  TStationFeed feed(options.json, out, status);
  // Each run's events, by run index; a run's output outlives its run.
  std::map<size_t, std::unique_ptr<IRunnerOutput>> outputs;
  // A failed send of the shared history is a note; the result lines never wait for it.
  TScheduler scheduler(options.run, interrupted, [status](const std::string& warning) {
    std::fprintf(status, "sdcard-update: warning: %s\n", firmware::VisibleText(warning).c_str());
    std::fflush(status);
  });
  std::map<size_t, std::string> runKeys;  // the logger key of each run under way, by its index
  std::set<std::string> updated;  // keys of loggers that succeeded
  std::vector<TRunResult> results;
  std::fprintf(status, "Station: waiting for loggers (%zu port(s) present are left alone); Ctrl-C ends.\n",
               present.size());
  std::fflush(status);

  auto reap = [&](std::vector<session::TEndedRun> ended) {
    for (session::TEndedRun& run : ended) {
      const std::string key = runKeys[run.index];
      runKeys.erase(run.index);
      outputs.erase(run.index);
      if (!run.leftAlone.empty()) {
        // No logger was touched: a note, not a unit's result.
        std::fprintf(status, "%s: %s\n", firmware::VisibleText(run.port).c_str(),
                     firmware::VisibleText(run.leftAlone).c_str());
        std::fflush(status);
        feed.LeftAlone(run.port, run.result.runId, run.leftAlone);
        continue;
      }
      if (!run.warning.empty())
        std::fprintf(status, "%s: warning: %s\n", firmware::VisibleText(run.port).c_str(),
                     firmware::VisibleText(run.warning).c_str());
      // Flushed at once: a line system reads the feed while the shift runs.
      if (options.json) {
        std::fprintf(status, "%s\n", ResultLine(run.result, !key.empty()).c_str());
        std::fflush(status);
      } else {
        feed.Line(ResultLine(run.result, !key.empty()));
      }
      feed.Finished(run.result);
      if (run.result.exitStatus == 0 && !key.empty()) updated.insert(key);
      results.push_back(std::move(run.result));
    }
  };
  auto start = [&](const std::string& port) {
    // What is checked here is what the run must find when it opens the port.
    session::TPortCheck check = session::CheckPort(port);
    if (!MatchesUsb(check.usb, options.matches, options.serialPatterns)) return;
    const std::string key = keys.Arrived(port, check.usb);
    if (!options.again && !key.empty() && updated.count(key)) {
      std::fprintf(status, "%s: logger already updated here; not again without --again\n",
                   firmware::VisibleText(port).c_str());
      std::fflush(status);
      feed.Skipped(port, "already updated here");
      return;
    }
    const std::string runId = session::NewRunId();
    feed.Plugged(port, runId, check.usb);
    auto output = feed.RunOutput(port, runId);
    const size_t index = scheduler.Start(port, *output, {}, std::move(check), runId);
    outputs[index] = std::move(output);
    runKeys[index] = key;
  };

  while (!interrupted.load()) {
    monitor.Wait(200);
    if (options.summaryRequested && options.summaryRequested->exchange(false)) feed.Summary(false);
    const auto now = TClock::now();
    const std::set<std::string> ports = asSet(list());
    for (auto it = present.begin(); it != present.end();)
      it = ports.count(*it) ? std::next(it) : (keys.Left(*it), present.erase(it));
    for (auto it = arriving.begin(); it != arriving.end();)
      it = ports.count(it->first) ? std::next(it) : arriving.erase(it);
    for (const std::string& p : ports)
      if (!present.count(p)) arriving.emplace(p, now);  // keeps the first sighting
    reap(scheduler.TakeEnded());
    for (auto it = arriving.begin(); it != arriving.end();) {
      // A port still in use by a run that has not ended waits for it.
      if (now - it->second < std::chrono::milliseconds(options.settleMs) || scheduler.Busy(it->first)) {
        ++it;
        continue;
      }
      present.insert(it->first);
      start(it->first);
      it = arriving.erase(it);
    }
  }
  // Ctrl-C: every runner sees `interrupted` and cancels its run.
  reap(scheduler.TakeAll());
  feed.Summary(true);
  if (const uint64_t lost = feed.Close()) {
    std::fprintf(status, "sdcard-update: warning: the reader of the station's output fell behind: %llu line(s) "
                 "were not delivered\n", static_cast<unsigned long long>(lost));
    std::fflush(status);
  }
  return results;
}

}  // namespace cli
