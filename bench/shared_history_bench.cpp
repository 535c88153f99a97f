// What a run spends on the shared history: after the local append, the send
// of its entry (connect, check the table, insert, record the offset) to the
// database named by the first argument. Then a backlog: many entries at once.
//
// Usage: shared_history_bench URL [RUNS] [BACKLOG]   (shared_history_bench.py starts a server)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "session/history.h"
#include "session/run_result.h"
#include "session/shared_history.h"
#include "session/traceability.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds the record of a run that took 40 seconds and ends now. NewRunId is called for each entry,
// not once for the whole bench.
nlohmann::json Entry() {
  session::TRunResult r;
  r.runId = session::NewRunId();
  r.port = "/dev/ttyUSB0";
  r.station = "bench";
  r.tags = {{"unit", "A1234"}};
  r.resultText = "Update SD CARD V2.10 succesfully completed.";
  r.start = std::chrono::system_clock::now() - std::chrono::seconds(40);
  r.end = std::chrono::system_clock::now();
  return session::ToJson(r);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [RUNS] [BACKLOG]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  const int backlog = argc > 3 ? std::atoi(argv[3]) : 1000;
  char folder[] = "/tmp/sdcard-bench-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so folder has to be a writable
  // array.
  if (!mkdtemp(folder)) return 1;
  const std::string path = std::string(folder) + "/history.jsonl";

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    if (!session::AppendHistory(path, Entry()).empty()) return 1;
    // The clock starts after the append, so the local file write stays out of the measured time.
    const auto t0 = Clock::now();
    const auto sent = session::SyncSharedHistory(path, url);
    ms.push_back(Ms(Clock::now() - t0));
    // The file keeps the entries of earlier rounds, so a count of exactly 1 shows that this round
    // sent its own entry and no leftovers.
    if (!sent.error.empty() || sent.sent != 1) {
      std::fprintf(stderr, "run %d: sent %zu, %s\n", i, sent.sent, sent.error.c_str());
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  // Takes the sorted sample at q times the count, rounded down: of 200 runs, 0.5 reads ms[100] and
  // 0.95 reads ms[190]. The min keeps q = 1 on the last sample.
  auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  std::printf("one run's entry, %d runs: median %.1f ms, 95th percentile %.1f ms, max %.1f ms (goal: under 50 ms)\n",
              runs, at(0.5), at(0.95), ms.back());

  for (int i = 0; i < backlog; ++i)
    if (!session::AppendHistory(path, Entry()).empty()) return 1;
  // The whole backlog is on file before the clock starts, and a single sync call has to send all
  // of it.
  const auto t0 = Clock::now();
  const auto sent = session::SyncSharedHistory(path, url);
  const double total = Ms(Clock::now() - t0);
  if (!sent.error.empty() || sent.sent != static_cast<size_t>(backlog)) {
    std::fprintf(stderr, "backlog: sent %zu, %s\n", sent.sent, sent.error.c_str());
    return 1;
  }
  std::printf("a backlog of %d entries: %.0f ms (%.2f ms an entry)\n", backlog, total, total / backlog);
  std::filesystem::remove_all(folder);
  return 0;
}
