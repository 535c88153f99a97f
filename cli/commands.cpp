#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <vector>

#include "cli/console_output.h"
#include "cli/multi_runner.h"
#include "cli/update_runner.h"
#include "engine/overview.h"
#include "engine/posix/port_diagnostics.h"
#include "engine/posix/port_enumeration.h"
#include "engine/sd_comm_thread.h"
#include "engine/sd_identify_thread.h"
#include "firmware/firmware_file.h"

namespace cli {
namespace {

// One session of runs with `workerClass`, as the Update button runs them.
int RunSession(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar,
               const engine::TWorkerClass& workerClass, bool identifyOnly) {
  TLoadedFile file;
  if (!o.file.empty()) {
    if (int status = LoadFirmware(o.file, file, std::cerr)) return status;
  }
  TConsoleOutput out(stdout, stderr, progressBar);
  TPortRunOptions options;
  options.noClassCheck = o.noClassCheck;
  options.maxRestarts = o.maxRestarts;
  options.identifyOnly = identifyOnly;
  options.file = o.file.empty() ? nullptr : &file;
  options.workerClass = workerClass;
  options.historyPath = o.historyPath;
  const TRunResult result = RunPort(o.port, options, interrupted, out, [](const std::string& warning) {
    std::cerr << "sdcard-update: warning: " << warning << "\n";
  });
  const int status = result.exitStatus;
  if (status == 10) {
    // The port did not open: say why, now that our own worker has let go of it.
    std::cerr << "Port diagnostics for \"" << o.port << "\":\n";
    PrintFindings(engine::DiagnosePort(o.port), std::cerr);
  }
  return status;
}

}  // namespace

int Update(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar) {
  return RunSession(o, interrupted, progressBar, engine::TSDCommThread::Class(), false);
}

int IdentifyOnly(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar) {
  return RunSession(o, interrupted, progressBar, engine::TSDIdentifyThread::Class(), true);
}

int ListImages(const TCommandOptions& o, std::ostream& out, std::ostream& err) {
  engine::TUpdateContext ctx;
  if (!o.file.empty()) {
    try {
      firmware::ReadFirmwareFileHeader(o.file, ctx.Catalogue.FileHeader);
    } catch (const std::exception& e) {
      err << "sdcard-update: cannot read the header of firmware file \"" << o.file
          << "\": " << e.what() << "\n";
      return 2;
    }
    ctx.Catalogue.SelectedImage = 0;
  }
  std::vector<engine::TOverviewRow> rows{engine::OverviewColumns()};
  for (int32_t i : engine::OverviewImages(ctx.Catalogue))
    rows.push_back(engine::OverviewRow(ctx.Catalogue.ImageHeader(i)));
  std::array<size_t, 6> width{};
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
    }
    out << line << "\n";
  }
  return 0;
}

int ListPorts(std::ostream& out) {
  for (const auto& port : engine::SystemPorts()) out << port << "\n";
  return 0;
}

void PrintFindings(const std::vector<engine::TPortFinding>& findings, std::ostream& out) {
  for (const auto& line : engine::FindingLines(findings)) out << line << "\n";
}

int CheckPort(const std::string& port, std::ostream& out) {
  const auto findings = engine::DiagnosePort(port);
  PrintFindings(findings, out);
  const bool problem = std::any_of(findings.begin(), findings.end(), [](const auto& f) {
    return f.severity == engine::TFindingSeverity::Problem;
  });
  return problem ? 10 : 0;
}

}  // namespace cli
