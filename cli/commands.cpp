#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <vector>

#include "cli/console_output.h"
#include "cli/update_runner.h"
#include "engine/incomplete_firmware.h"
#include "engine/overview.h"
#include "engine/posix/port_diagnostics.h"
#include "engine/posix/port_enumeration.h"
#include "engine/sd_comm_thread.h"
#include "engine/sd_identify_thread.h"
#include "firmware/firmware_file.h"
#include "firmware/image_check.h"
#include "firmware/visible_text.h"

namespace cli {
namespace {

// Loads a firmware file as catalogue entry 0 and marks it chosen. Unlike the
// window's silent failure, the command line says why a file is refused.
int LoadFile(engine::TUpdateContext& ctx, const std::string& path, const std::atomic<bool>& interrupted) {
  auto& cat = ctx.Catalogue;
  cat.SelectedImage = -1;
  const std::string shown = firmware::VisibleText(path);
  try {
    firmware::CheckFirmwareFile(path);
    if (!firmware::LoadFirmwareFile(path, cat.FileHeader, cat.FileLines, &interrupted)) {
      std::string reason = "unknown reason";
      try {
        firmware::TBl3FileHeader probe;
        firmware::ReadFirmwareFileHeader(path, probe);
      } catch (const std::exception& e) {
        reason = e.what();
      }
      std::cerr << "sdcard-update: cannot read the header of firmware file \"" << shown
                << "\": " << reason << "\n";
      return 2;
    }
  } catch (const firmware::ELoadCancelled& e) {
    std::cerr << "sdcard-update: " << e.what() << "\n";
    return 20;
  } catch (const std::exception& e) {
    std::cerr << "sdcard-update: cannot read firmware file \"" << shown << "\": " << e.what() << "\n";
    return 2;
  }
  if (const auto problem = firmware::FindUnwritableLine(cat.FileLines)) {
    std::cerr << "sdcard-update: firmware file \"" << shown << "\" refused, nothing was sent: "
              << firmware::ImageProblemText(*problem, cat.FileLines) << "\n";
    return 2;
  }
  cat.SelectedImage = 0;
  return 0;
}

}  // namespace

namespace {

// One session of runs with `workerClass`, as the Update button runs them.
int RunSession(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar,
               const engine::TWorkerClass& workerClass, bool identifyOnly) {
  engine::TUpdateContext ctx;
  ctx.Settings.CheckClass = !o.noClassCheck;
  if (!o.file.empty()) {
    if (int status = LoadFile(ctx, o.file, interrupted)) return status;
  }
  TConsoleOutput out(stdout, stderr, progressBar);
  TRunnerOptions options{o.maxRestarts};
  options.identifyOnly = identifyOnly;
  TUpdateRunner runner(ctx, workerClass, engine::TWorkerEnv{}, o.port, out, options);
  const int status = runner.Run(interrupted);
  if (status != 0 && ctx.FirmwareIncomplete.load())
    std::cerr << "sdcard-update: " << engine::kIncompleteFirmwareText << "\n";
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
      err << "sdcard-update: cannot read the header of firmware file \""
          << firmware::VisibleText(o.file) << "\": " << e.what() << "\n";
      return 2;
    }
    ctx.Catalogue.SelectedImage = 0;
  }
  std::vector<engine::TOverviewRow> rows{engine::OverviewColumns()};
  for (int32_t i : engine::OverviewImages(ctx.Catalogue)) {
    rows.push_back(engine::OverviewRow(ctx.Catalogue.ImageHeader(i)));
    // The date is the file's own text: no escape sequence reaches the terminal.
    for (auto& cell : rows.back()) cell = firmware::VisibleText(cell);
  }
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
