/*
 * Prints report lines and a progress bar without letting one garble the other. Progress stores the
 * percent, feeds the time estimate and redraws; Report and Info wipe the bar before they print,
 * and barShown_ records whether one stands on the current terminal line. Idle refreshes a standing
 * bar, and EndOfRun leaves the last one on screen.
 */
#include "cli/console_output.h"

#include <ctime>

#include "cli/report_line.h"
#include "firmware/visible_text.h"

namespace cli {
namespace {

// Minutes are not split into hours: 3700 seconds give "61:40". A negative time shows as "0:00".
std::string MinutesSeconds(std::chrono::seconds s) {
  const long long total = s.count() < 0 ? 0 : s.count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

}  // namespace

std::string BarText(int percent, std::chrono::seconds elapsed, std::optional<std::chrono::seconds> left) {
  constexpr int kWidth = 40;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // Rounds down, so the bar is full at 100 percent and not before: 45 gives 18 of 40 marks, 99
  // gives 39.
  const int filled = percent * kWidth / 100;
  std::string text = "[";
  text.append(static_cast<size_t>(filled), '#');
  text.append(static_cast<size_t>(kWidth - filled), '.');
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  text += "] " + std::string(number) + "  elapsed " + MinutesSeconds(elapsed);
  text += "  left " + (left ? MinutesSeconds(*left) : std::string("--:--"));
  return text;
}

void TTimeLeftEstimate::Update(int percent, Clock::time_point now) {
  percent_ = percent;
  last_ = now;
  // The first percent marks the start of programming; identification before
  // it says nothing about the rate. A new run starts again at 0.
  if (percent <= 0)
    first_.reset();
  else if (!first_)
    first_.emplace(percent, now);
}

std::optional<std::chrono::seconds> TTimeLeftEstimate::Left(Clock::time_point now) const {
  if (percent_ >= 100) return std::chrono::seconds(0);
  if (!first_) return std::nullopt;
  const int done = percent_ - first_->first;
  // A rate needs a second, higher percent than the first one seen.
  if (done <= 0) return std::nullopt;
  // With 1 percent at 10 s and 21 percent at 50 s, a percent takes 2 s and the other 79 take 158
  // s. Asked 5 s after the last update, 153 s are left, so the figure counts down between updates.
  const double perPercent = std::chrono::duration<double>(last_ - first_->second).count() / done;
  const double sinceLast = std::chrono::duration<double>(now - last_).count();
  double left = perPercent * (100 - percent_) - sinceLast;
  if (left < 0) left = 0;
  return std::chrono::seconds(static_cast<long long>(left + 0.5));
}

TConsoleOutput::TConsoleOutput(std::FILE* report, std::FILE* status, TOutputLevel level, bool progressBar)
    : report_(report), status_(status), level_(level), progressBar_(progressBar && level != TOutputLevel::Quiet) {}

void TConsoleOutput::ClearBar() {
  if (!barShown_) return;
  std::fputs("\r\033[K", status_);
  std::fflush(status_);
  barShown_ = false;
}

void TConsoleOutput::DrawBar() {
  if (!progressBar_) return;
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
  // The erase code after the text removes the tail of a longer bar drawn before.
  std::fprintf(status_, "\r%s\033[K", BarText(percent_, elapsed, estimate_.Left(now)).c_str());
  std::fflush(status_);
  barShown_ = true;
  drawn_ = now;
}

void TConsoleOutput::Report(const std::string& text) {
  if (level_ == TOutputLevel::Quiet) return;
  ClearBar();
  // A report names the port, and a port name may hold any byte.
  std::fprintf(report_, "%s\n", ReportLine(firmware::VisibleText(text), std::time(nullptr)).c_str());
  std::fflush(report_);
  DrawBar();
}

void TConsoleOutput::ProgressReport(const std::string& text) {
  if (level_ == TOutputLevel::Verbose) Report(text);
}

// Shown at every level, Quiet included. The bar is not redrawn here; the next Progress or Report
// does that.
void TConsoleOutput::Info(const std::string& text) {
  ClearBar();
  std::fprintf(status_, "%s\n", firmware::VisibleText(text).c_str());
  std::fflush(status_);
}

void TConsoleOutput::Progress(int percent) {
  percent_ = percent;
  estimate_.Update(percent, std::chrono::steady_clock::now());
  DrawBar();
}

// Does nothing while no bar is shown, so it cannot bring one back after Info or EndOfRun.
void TConsoleOutput::Idle() {
  // Keeps the elapsed time moving while nothing else happens.
  if (barShown_ && std::chrono::steady_clock::now() - drawn_ >= std::chrono::seconds(1)) DrawBar();
}

void TConsoleOutput::EndOfRun() {
  if (barShown_) {
    DrawBar();
    // Moves below the final bar; with barShown_ cleared, later output does not try to wipe it.
    std::fputs("\n", status_);
    std::fflush(status_);
    barShown_ = false;
  }
}

}  // namespace cli
