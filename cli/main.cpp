// sdcard-update: the update of the window program, from the command line.
#include <atomic>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/multi_cli.h"
#include "cli/options.h"
#include "cli/shared_history_cli.h"
#include "cli/station_start.h"
#include "engine/command_line.h"
#include "engine/process_guard.h"
#include "engine/terminal.h"

namespace {

std::atomic<bool> g_interrupted{false};

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed stdout must not become the serial port.
  engine::GuardStandardDescriptors();
  // SIGINT/SIGTERM cancel; SIGPIPE and SIGHUP never stop a run (nor loading a file).
  engine::InstallCancelHandlers(g_interrupted);
  // Names and tags as typed, whatever the system's code page can spell.
  engine::UseUtf8Arguments(argc, argv);
  cli::TCommandOptions o;
  if (auto status = cli::ParseCommandLine(argc, argv, o, std::cout, std::cerr)) return *status;
  if (const auto file = engine::NativeFileName(o.file)) {
    o.file = *file;
  } else {
    std::cerr << "sdcard-update: --file " << o.file
              << ": this name cannot be written in the system's code page, and a look-alike would be "
                 "another file; rename the file (and its folders) with characters of that code page\n";
    return 2;
  }
  cli::HidePasswordInArguments(argc, argv, o.historyDb);
  // A history read or sync may stop anywhere: Ctrl-C ends it even while
  // stdout's reader stalls (a run's own steps are never broken off so).
  if (o.historyShowGiven || o.historySync) engine::LetCancelInterruptCalls();

  if (o.listPorts) return cli::ListPorts(o.json, std::cout, std::cerr);
  if (o.images) return cli::ListImages(o, std::cout, std::cerr);
  if (!o.checkPort.empty()) {
    const int status = cli::CheckPort(o.checkPort, std::cout);
    cli::PrintMatchFinding(o, o.checkPort, std::cout);
    cli::PrintSharedHistoryFinding(o, std::cout);
    return status;
  }
  if (int status = cli::RunMultiCommand(o, g_interrupted); status >= 0) return status;
  const bool bar = engine::IsTerminal(stderr);
  if (o.info) return cli::IdentifyOnly(o, g_interrupted, bar);
  return cli::Update(o, g_interrupted, bar);
}
