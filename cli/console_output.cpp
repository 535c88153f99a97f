#include "cli/console_output.h"

#include <ctime>

#include "cli/report_line.h"

namespace cli {

TConsoleOutput::TConsoleOutput(std::FILE* report, std::FILE* status, bool progressBar)
    : report_(report), status_(status), progressBar_(progressBar) {}

void TConsoleOutput::ClearBar() {
  if (!barShown_) return;
  std::fputs("\r\033[K", status_);
  std::fflush(status_);
  barShown_ = false;
}

void TConsoleOutput::DrawBar() {
  if (!progressBar_) return;
  constexpr int kWidth = 40;
  const int filled = percent_ * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::fprintf(status_, "\r[%s] %3d%%", bar.c_str(), percent_);
  std::fflush(status_);
  barShown_ = true;
}

void TConsoleOutput::Report(const std::string& text) {
  ClearBar();
  std::fprintf(report_, "%s\n", ReportLine(text, std::time(nullptr)).c_str());
  std::fflush(report_);
  DrawBar();
}

void TConsoleOutput::Info(const std::string& text) {
  ClearBar();
  std::fprintf(status_, "%s\n", text.c_str());
  std::fflush(status_);
}

void TConsoleOutput::Progress(int percent) {
  percent_ = percent;
  DrawBar();
}

void TConsoleOutput::EndOfRun() {
  if (barShown_) {
    DrawBar();
    std::fputs("\n", status_);
    std::fflush(status_);
    barShown_ = false;
  }
}

}  // namespace cli
