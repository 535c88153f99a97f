/*
 * Gathers what several runs report from their own threads and shows it as one row per port, or as
 * prefixed lines when there is no block. AddPort hands a run an adapter that forwards its calls,
 * together with that port's state, to the shared owner, which updates the state under one mutex
 * and then calls Line or Draw. The count in drawn_ ties these two together: it says how many rows
 * stand above the cursor and so how far the next redraw must go back up. After Close the rows are
 * left as they stand.
 */
#include "cli/multi_output.h"


#include <algorithm>
#include <ctime>
#include <sstream>

#include "cli/history_table.h"
#include "cli/session_names.h"
#include "cli/report_line.h"
#include "engine/incomplete_firmware.h"
#include "engine/terminal.h"
#include "firmware/visible_text.h"

namespace cli {

// Changed only with the owner's mutex held. The clock starts on construction, so the elapsed time
// counts from AddPort.
struct TMultiOutput::TPort {
  std::string port;
  std::string logger;
  std::string state = "starting";
  int percent = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration elapsed{};
  bool done = false;
};

class TMultiOutput::TPortOutput final : public IRunnerOutput {
 public:
  TPortOutput(TMultiOutput& owner, TPort& port) : owner_(owner), port_(port) {}
  void Report(const std::string& text) override { owner_.OnReport(port_, text, false); }
  void ProgressReport(const std::string& text) override { owner_.OnReport(port_, text, true); }
  void Info(const std::string&) override {}  // the outcome comes with Finished
  void Progress(int percent) override { owner_.OnProgress(port_, percent); }
  TPort& Port() { return port_; }

 private:
  TMultiOutput& owner_;
  TPort& port_;
};

TMultiOutput::TMultiOutput(std::FILE* report, std::FILE* block, std::FILE* status, bool verbose)
    : report_(report), block_(block), status_(status), verbose_(verbose) {}

TMultiOutput::~TMultiOutput() { Close(); }

IRunnerOutput& TMultiOutput::AddPort(const std::string& port) {
  std::lock_guard lock(mutex_);
  ports_.emplace_back();
  ports_.back().port = firmware::VisibleText(port);  // shown, never used to open
  // The adapter keeps a reference to the port's entry and the caller one to the adapter. Both
  // containers are deques because adding at the end of a deque leaves such references valid.
  outputs_.emplace_back(*this, ports_.back());
  Draw();
  return outputs_.back();
}

void TMultiOutput::OnReport(TPort& p, const std::string& raw, bool progressLine) {
  const std::string text = firmware::VisibleText(raw);
  std::lock_guard lock(mutex_);
  // "Class ABC" at the start of a report makes ABC the logger name of the row.
  if (text.rfind("Class ", 0) == 0) p.logger = text.substr(6);
  if (!progressLine) p.state = text;
  if (report_ && (verbose_ || !progressLine)) Line(report_, p.port + ": " + ReportLine(text, std::time(nullptr)));
  else Draw();
}

void TMultiOutput::OnProgress(TPort& p, int percent) {
  std::lock_guard lock(mutex_);
  if (p.percent == percent) return;
  p.percent = percent;
  Draw();
}

void TMultiOutput::Finished(IRunnerOutput& port, const TRunResult& result) {
  std::lock_guard lock(mutex_);
  // The cast is unchecked: the port must be an output that AddPort returned.
  TPort& p = static_cast<TPortOutput&>(port).Port();
  p.done = true;
  p.elapsed = std::chrono::steady_clock::now() - p.start;
  p.state = result.resultText.empty() ? "ended with exit status " + std::to_string(result.exitStatus)
                                      : firmware::VisibleText(result.resultText);
  // With a block the outcome shows in the port's row; without one it needs a line of its own.
  if (!block_) Line(status_, p.port + ": " + p.state);
  else Draw();
  if (result.exitStatus != 0 && result.firmwareIncomplete)
    Line(status_, p.port + ": " + engine::kIncompleteFirmwareText);
}

void TMultiOutput::LeftAlone(IRunnerOutput& port, const std::string& why) {
  std::lock_guard lock(mutex_);
  TPort& p = static_cast<TPortOutput&>(port).Port();
  p.done = true;
  p.elapsed = std::chrono::steady_clock::now() - p.start;
  p.state = firmware::VisibleText(why);
  if (!block_) Line(status_, p.port + ": " + p.state);
  else Draw();
}

void TMultiOutput::Note(const std::string& port, const std::string& text) {
  std::lock_guard lock(mutex_);
  Line(status_, firmware::VisibleText(port) + ": " + firmware::VisibleText(text));
}

void TMultiOutput::Tick() {
  std::lock_guard lock(mutex_);
  Draw();
}

void TMultiOutput::Close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  Draw();
  // Set after the last Draw, which does nothing once the flag is up.
  closed_ = true;
}

void TMultiOutput::Line(std::FILE* to, const std::string& text) {
  if (!to) return;
  if (block_ && drawn_ > 0 && !closed_) {
    // Up to the block's first line and clear it all; the block follows the line.
    std::fprintf(block_, "\033[%dA\r\033[J", drawn_);
    std::fflush(block_);
    // The old rows are gone, so the Draw below must not move up over them again.
    drawn_ = 0;
  }
  std::fprintf(to, "%s\n", text.c_str());
  std::fflush(to);
  Draw();
}

std::string TMultiOutput::Row(const TPort& p, size_t portWidth) const {
  const auto elapsed = p.done ? p.elapsed : std::chrono::steady_clock::now() - p.start;
  const long s = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  char head[64];
  // 125 seconds at 42 percent read as 42% and 2:05.
  std::snprintf(head, sizeof head, " %3d%% %3ld:%02ld  ", p.percent, s / 60, s % 60);
  std::string row = p.port;
  // The subtraction is unsigned, so portWidth must be at least the port's length; Draw passes the
  // widest one.
  row.append(portWidth - p.port.size() + 2, ' ');
  std::string logger = p.logger.empty() ? "-" : p.logger;
  logger.resize(std::max<size_t>(logger.size(), 22), ' ');
  std::string state = p.state;
  // A longer text is cut to 57 characters and three dots, 60 in all.
  if (state.size() > 60) state = state.substr(0, 57) + "...";
  return row + logger + head + state;
}

void TMultiOutput::Draw() {
  if (!block_ || closed_) return;
  size_t width = 4;
  for (const TPort& p : ports_) width = std::max(width, p.port.size());
  // A row that wraps would take two lines and throw the redraw off by one.
  const size_t terminal = engine::TerminalColumns(block_);
  // On 80 columns a row gets 79. A width of 0 or 1 means no cut.
  const size_t columns = terminal > 1 ? terminal - 1 : std::string::npos;
  std::string out;
  if (drawn_ > 0) out += "\033[" + std::to_string(drawn_) + "A";
  for (const TPort& p : ports_) out += "\r\033[K" + Row(p, width).substr(0, columns) + "\n";
  std::fputs(out.c_str(), block_);
  std::fflush(block_);
  drawn_ = static_cast<int>(ports_.size());
}

void PrintSummary(const std::vector<TRunResult>& results, std::FILE* out) {
  std::vector<nlohmann::json> entries;
  for (const TRunResult& r : results) entries.push_back(ToJson(r));
  std::ostringstream table;
  PrintHistoryTable(entries, table, false);
  std::fputs(table.str().c_str(), out);
  std::fflush(out);
}

}  // namespace cli
