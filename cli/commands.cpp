/*
 * Carries out the commands of sdcard-update. Update and identify share one path: load the firmware
 * file if one is given, run the port with the chosen worker class, explain a failure on stderr,
 * print the result, and after an update send the local history to the shared database. The exit
 * status is settled by the run before the database is contacted. The listing and checking commands
 * ask the engine for images, ports or findings and print them as text; images and ports can also
 * come out as one line of JSON.
 */
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <vector>

#include "cli/console_output.h"
#include "cli/multi_cli.h"
#include "cli/session_names.h"
#include "engine/failures.h"
#include "engine/history_file.h"
#include "engine/incomplete_firmware.h"
#include "engine/overview.h"
#include "engine/port_diagnostics.h"
#include "engine/port_list.h"
#include "engine/sd_comm_thread.h"
#include "engine/sd_identify_thread.h"
#include "engine/sd_skip_current_thread.h"
#include "firmware/firmware_file.h"
#include "firmware/image_check.h"
#include "firmware/names.h"
#include "firmware/visible_text.h"
#include "session/failure_details.h"
#include "session/shared_history.h"
#include "session/identification.h"

namespace cli {
namespace {

// Quiet wins when both flags are set.
TOutputLevel LevelOf(const TCommandOptions& o) {
  if (o.quiet) return TOutputLevel::Quiet;
  return o.verbose ? TOutputLevel::Verbose : TOutputLevel::Normal;
}

// One session of runs with `workerClass`, as the Update button runs them.
int RunSession(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar,
               const engine::TWorkerClass& workerClass, bool identifyOnly) {
  // RunOptions gets a pointer to this, so it is declared outside the block that fills it and lives
  // until after RunPort. Without a file name the pointer passed is null.
  TLoadedFile file;
  if (!o.file.empty()) {
    std::string why;
    // A non-zero status ends the session here, before the run on the port starts, with the reason
    // in why.
    if (int status = LoadFirmware(o.file, file, why, &interrupted)) {
      std::cerr << "sdcard-update: " << why << "\n";
      return status;
    }
  }
  // With --json, stdout carries the result object only.
  TConsoleOutput out(o.json ? stderr : stdout, stderr, LevelOf(o), progressBar);
  TPortRunOptions options = RunOptions(o, o.file.empty() ? nullptr : &file);
  options.identifyOnly = identifyOnly;
  options.workerClass = workerClass;
  const TRunResult result = RunPort(o.port, options, interrupted, out, [](const std::string& warning) {
    std::cerr << "sdcard-update: warning: " << firmware::VisibleText(warning) << "\n";
  });
  const int status = result.exitStatus;
  if (result.firmwareIncomplete)
    std::cerr << "sdcard-update: " << engine::kIncompleteFirmwareText << "\n";
  if (status != 0) {
    // Why, and what to do: the port's findings now that our own worker has
    // let go of it; the images checked.
    std::vector<engine::TPortFinding> findings;
    // Other failures leave the findings empty, and the port is not examined again for them.
    if (result.resultCode == engine::Code(engine::TFailure::PortNotReady)) findings = engine::DiagnosePort(o.port);
    firmware::TFirmwareCatalogue images;
    if (!o.file.empty()) {
      images.FileHeader = file.header;
      // The lines can be moved out because the run is over and nothing below reads them from file
      // again.
      images.FileLines = std::move(file.lines);
    }
    for (const std::string& line : session::FailureDetails(result, images, std::move(findings), engine::TFace::CommandLine))
      std::cerr << firmware::VisibleText(line) << "\n";
  }
  if (o.json) {
    // The replace handler turns invalid UTF-8 into the replacement character. The default handler
    // would throw, and the result would be lost although the run is done.
    std::cout << ToJson(result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    std::cout.flush();
  } else if (identifyOnly) {
    PrintIdentification(result, std::cout);
  }
  // Flushed before the database is contacted, so a reader of stdout has the result even while the
  // send is waiting.
  std::cout.flush();
  // Identifications are not sent, and a send needs both a local history file and a database.
  if (!identifyOnly && !options.historyPath.empty() && !options.historyDb.empty()) {
    // The outcome is out; the database's part comes after it, bounded, and
    // never changes the exit status. Ctrl-C ends it at once (the run stays
    // pending for the next send).
    session::TSyncControl control;
    control.stop = &interrupted;
    const session::TSharedHistorySync sent = session::SyncSharedHistory(
        options.historyPath, options.historyDb, session::kSharedHistoryDeadline, control);
    if (!sent.notice.empty())
      std::cerr << "sdcard-update: warning: "
                << firmware::VisibleText(session::SharedHistoryNotice(options.historyDb, sent)) << "\n";
    if (!sent.error.empty())
      std::cerr << "sdcard-update: warning: "
                << firmware::VisibleText(session::SharedHistoryWarning(options.historyDb, sent)) << "\n";
  }
  return status;
}

}  // namespace

void PrintIdentification(const TRunResult& r, std::ostream& out) { session::WriteIdentification(r, out); }

int Update(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar) {
  // skipCurrent changes just the worker class; the rest of the session is the same.
  return RunSession(o, interrupted, progressBar,
                    o.skipCurrent ? engine::TSDSkipCurrentThread::Class() : engine::TSDCommThread::Class(), false);
}

int IdentifyOnly(const TCommandOptions& o, const std::atomic<bool>& interrupted, bool progressBar) {
  // The last argument must agree with the worker class: it selects the labelled summary as output
  // and leaves out the shared send.
  return RunSession(o, interrupted, progressBar, engine::TSDIdentifyThread::Class(), true);
}

namespace {

// Without indentation dump gives a single line, and newlines inside strings are escaped, so the
// one added here is the only line break.
std::string JsonLine(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Index 0 is the image from the user's file and carries its path; other indexes get a null file.
// The minor version is padded to two digits, the bootloader's is not: 2 and 5 give version "2.05"
// but bootloader "2.5".
nlohmann::json ImageJson(const firmware::TBl3FileHeader& h, int32_t index, const std::string& file) {
  char version[32];
  std::snprintf(version, sizeof version, "%d.%.2d", int{h.tarvo_verH}, int{h.tarvo_verL});
  char bootloader[32];
  std::snprintf(bootloader, sizeof bootloader, "%d.%d", int{h.tarvo_bl}, int{h.tarvo_bl_ver});
  return nlohmann::json{{"schema", session::kJsonSchema},
                        {"index", index},
                        {"file", index == 0 ? nlohmann::json(file) : nlohmann::json()},
                        {"class", h.tarvo_class},
                        {"className", firmware::DeviceClassName(h.tarvo_class)},
                        {"version", version},
                        {"platform", h.tarvo_platform},
                        {"platformName", firmware::PlatformName(h.tarvo_platform)},
                        {"print", h.tarvo_print},
                        {"printName", firmware::PrintName(h.tarvo_print)},
                        {"date", h.tarvo_date},
                        {"bootloader", bootloader}};
}

}  // namespace

int ListImages(const TCommandOptions& o, std::ostream& out, std::ostream& err) {
  engine::TUpdateContext ctx;
  if (!o.file.empty()) {
    // A header that cannot be read throws; it becomes a message and the usage status here, before
    // anything is written to out.
    try {
      firmware::ReadFirmwareFileHeader(o.file, ctx.Catalogue.FileHeader);
    } catch (const std::exception& e) {
      err << "sdcard-update: cannot read the header of firmware file \""
          << firmware::VisibleText(o.file) << "\": " << e.what() << "\n";
      return engine::kExitUsage;
    }
    ctx.Catalogue.SelectedImage = 0;
  }
  if (o.json) {
    nlohmann::json images = nlohmann::json::array();
    for (int32_t i : engine::OverviewImages(ctx.Catalogue))
      images.push_back(ImageJson(ctx.Catalogue.ImageHeader(i), i, o.file));
    out << JsonLine(images);
    out.flush();
    return 0;
  }
  // The titles are the first row, so they count towards the column widths too.
  std::vector<engine::TOverviewRow> rows{engine::OverviewColumns()};
  for (int32_t i : engine::OverviewImages(ctx.Catalogue)) {
    rows.push_back(engine::OverviewRow(ctx.Catalogue.ImageHeader(i)));
    // The date is the file's own text: no escape sequence reaches the terminal.
    for (auto& cell : rows.back()) cell = firmware::VisibleText(cell);
  }
  // Measured in bytes and after VisibleText, which can change a cell's length. The array has six
  // columns, so a row must not have more.
  std::array<size_t, 6> width{};
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Pads to the column width plus two: a 7-byte cell in a column 10 wide gets 5 spaces. The
      // last column gets none.
      if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
    }
    out << line << "\n";
  }
  return 0;
}

int ListPorts(bool json, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> ports = engine::SystemPorts();
  // With JSON an empty list falls through and is printed as [], so a program reading the output
  // still gets an array. Finding no ports gives status 0 either way.
  if (ports.empty() && !json) {
    err << "no ports found\n";
    return 0;
  }
  const std::vector<std::string> sims = engine::SimulatorPorts();
  nlohmann::json array = nlohmann::json::array();
  for (const auto& port : ports) {
    const bool simulated = std::find(sims.begin(), sims.end(), port) != sims.end();
    const auto usb = UsbIdentityOf(port);
    if (json) {
      array.push_back({{"schema", session::kJsonSchema},
                       {"port", port},
                       {"simulated", simulated},
                       {"usb", usb ? ToJson(*usb) : nlohmann::json()}});
      continue;
    }
    // A simulator port is described as such even if a USB identity was found; a port with neither
    // is printed alone.
    const std::string what = simulated ? "simulated logger (tarvo-sim)" : usb ? DescribeUsb(*usb) : "";
    // Port names and USB descriptor strings are anybody's bytes.
    out << firmware::VisibleText(port) << (what.empty() ? "" : "  " + firmware::VisibleText(what)) << "\n";
  }
  if (json) {
    out << JsonLine(array);
    out.flush();
  }
  return 0;
}

void PrintFindings(const std::vector<engine::TPortFinding>& findings, std::ostream& out) {
  // They name the port and the programs holding it, as given or as /proc has them.
  for (const auto& line : engine::FindingLines(findings)) out << firmware::VisibleText(line) << "\n";
}

int CheckPort(const std::string& port, std::ostream& out) {
  const auto findings = engine::DiagnosePort(port);
  PrintFindings(findings, out);
  // A finding of severity Problem makes the check fail, with the status mapped from the
  // PortNotReady code. Others are printed but leave the status at 0, as does an empty list.
  const bool problem = std::any_of(findings.begin(), findings.end(), [](const auto& f) {
    return f.severity == engine::TFindingSeverity::Problem;
  });
  return problem ? ExitStatusForFailure(engine::Code(engine::TFailure::PortNotReady)) : 0;
}

}  // namespace cli
