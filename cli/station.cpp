#include "cli/station.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "cli/logger_keys.h"
#include "cli/report_line.h"
#include "cli/usb_identity.h"
#include "cli/usb_match.h"
#include "engine/incomplete_firmware.h"
#include "engine/port_watch.h"
#include "firmware/visible_text.h"

namespace cli {
namespace {

using TClock = std::chrono::steady_clock;

// A station shows only result lines; a run's own lines are not kept.
class TSilent final : public IRunnerOutput {
 public:
  void Report(const std::string&) override {}
  void Info(const std::string&) override {}
  void Progress(int) override {}
};

struct TJob {
  std::string port, key;
  TSilent out;
  TRunResult result;
  std::atomic<bool> done{false};
  std::string warning;  // written by the job's thread before `done`
  std::jthread thread;  // last: joined before the rest goes
};

}  // namespace

std::string ResultLine(const TRunResult& r, bool recognisable) {
  const double seconds = std::chrono::duration<double>(r.end - r.start).count();
  std::string logger = r.loggerName.empty() ? "-" : r.loggerName;
  if (r.usb && !r.usb->serial.empty()) logger += " #" + firmware::VisibleText(r.usb->serial);
  if (!recognisable) logger += " [no unique USB serial: new logger at every plug-in]";
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f s", seconds);
  std::string text = r.resultText.empty() ? "exit status " + std::to_string(r.exitStatus) : r.resultText;
  if (r.exitStatus != 0 && r.firmwareIncomplete) text += " " + std::string(engine::kIncompleteFirmwareText);
  return ReportLine(firmware::VisibleText(r.port) + "  " + logger + "  controller " +
                        (r.controllerVersion.empty() ? "-" : "V" + r.controllerVersion) + "  image " +
                        (r.imageVersion.empty() ? "-" : "V" + r.imageVersion) + "  " + firmware::VisibleText(text) +
                        "  " + duration +
                        "  exit " + std::to_string(r.exitStatus),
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
  std::list<TJob> jobs;
  std::set<std::string> updated;  // keys of loggers that succeeded
  std::vector<TRunResult> results;
  std::fprintf(status, "Station: waiting for loggers (%zu port(s) present are left alone); Ctrl-C ends.\n",
               present.size());
  std::fflush(status);

  auto busy = [&](const std::string& port) {
    return std::any_of(jobs.begin(), jobs.end(), [&](const TJob& j) { return j.port == port; });
  };
  auto reap = [&] {
    for (auto it = jobs.begin(); it != jobs.end();) {
      if (!it->done.load()) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();
      if (!it->warning.empty())
        std::fprintf(status, "%s: warning: %s\n", firmware::VisibleText(it->port).c_str(),
                     firmware::VisibleText(it->warning).c_str());
      std::fprintf(out, "%s\n", ResultLine(it->result, !it->key.empty()).c_str());
      std::fflush(out);
      if (it->result.exitStatus == 0 && !it->key.empty()) updated.insert(it->key);
      results.push_back(std::move(it->result));
      it = jobs.erase(it);
    }
  };
  auto start = [&](const std::string& port) {
    const auto usb = UsbIdentityOf(port);
    if (!MatchesUsb(usb, options.matches)) return;
    const std::string key = keys.Arrived(port, usb);
    if (!options.again && !key.empty() && updated.count(key)) {
      std::fprintf(status, "%s: logger already updated here; not again without --again\n",
                   firmware::VisibleText(port).c_str());
      std::fflush(status);
      return;
    }
    TJob& job = jobs.emplace_back();
    job.port = port;
    job.key = key;
    job.thread = std::jthread([&job, &options, &interrupted] {
      job.result = RunPort(job.port, options.run, interrupted, job.out,
                           [&job](const std::string& w) { job.warning = w; });
      job.done = true;
    });
  };

  while (!interrupted.load()) {
    monitor.Wait(200);
    const auto now = TClock::now();
    const std::set<std::string> ports = asSet(list());
    for (auto it = present.begin(); it != present.end();)
      it = ports.count(*it) ? std::next(it) : (keys.Left(*it), present.erase(it));
    for (auto it = arriving.begin(); it != arriving.end();)
      it = ports.count(it->first) ? std::next(it) : arriving.erase(it);
    for (const std::string& p : ports)
      if (!present.count(p)) arriving.emplace(p, now);  // keeps the first sighting
    reap();
    for (auto it = arriving.begin(); it != arriving.end();) {
      // A port still in use by a run that has not ended waits for it.
      if (now - it->second < std::chrono::milliseconds(options.settleMs) || busy(it->first)) {
        ++it;
        continue;
      }
      present.insert(it->first);
      start(it->first);
      it = arriving.erase(it);
    }
  }
  // Ctrl-C: every runner sees `interrupted` and cancels its run.
  for (TJob& j : jobs) j.thread.join();
  reap();
  return results;
}

}  // namespace cli
