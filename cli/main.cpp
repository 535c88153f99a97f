// sdcard-update: the update of the window program, from the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "engine/process_guard.h"

namespace {

std::atomic<bool> g_interrupted{false};

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed stdout must not become the serial port.
  engine::GuardStandardDescriptors();
  engine::InstallCancelHandlers(g_interrupted);
  CLI::App app{
      "Updates the firmware of the SD-card controller inside a TARVO data logger.\n\n"
      "Report lines go to stdout as \"hh-nn-ss -> text\"; the outcome and, on a terminal, a\n"
      "progress bar go to stderr. Ctrl-C cancels the run (\"Process cancelled!\").\n"
      "Signals: SIGINT (Ctrl-C) and SIGTERM cancel the run cleanly (exit status 20); SIGHUP\n"
      "(a lost terminal) and SIGPIPE (output nobody reads) are ignored: the run goes on to its\n"
      "end and the exit status says how it ended.\n"
      "A command that stays unanswered repeats the whole run after 1500 ms; a record or the\n"
      "end of programming that fails five tries starts a new run at once; at most\n"
      "--max-restarts such restarts are made.\n\n"
      "Exit status: 0 success; otherwise the failure code: 10 port not ready, 11 port\n"
      "read/write error, 20 cancelled, 30 no answer (restarts ran out), 40 no update for this\n"
      "logger, 41 logger not ready, 42 image's last line wrong, 43 image line does not convert,\n"
      "44 programming error (restarts ran out), 47 no matching image, 48 wrong answer from the\n"
      "SD controller, 1 unexpected error, 2 bad command line or unreadable firmware file.",
      "sdcard-update"};
  cli::TCommandOptions o;
  app.add_option("--port", o.port, "serial port: a path, or a name such as ttyUSB0 (/dev/ttyUSB0)");
  app.add_option("--file", o.file, "firmware file to write instead of the built-in images");
  app.add_flag("--no-class-check", o.noClassCheck,
               "choose the image without comparing its device class");
  app.add_option("--max-restarts", o.maxRestarts, "automatic restarts before giving up")
      ->default_val(10)
      ->check(CLI::NonNegativeNumber);
  auto* listPorts = app.add_flag("--list-ports", o.listPorts, "list the ports the window offers");
  auto* images = app.add_flag("--images", o.images,
                              "list the known images (with --file, the file's header first)");
  auto* checkPort = app.add_option("--check-port", o.checkPort,
                                   "explain whether PORT can be used, and how to fix it if not");
  auto* info = app.add_flag("--info", o.info,
                            "identify the logger and its SD controller and show the image that "
                            "would be chosen, without programming anything (needs --port)");
  listPorts->excludes(images)->excludes(checkPort)->excludes(info);
  images->excludes(checkPort)->excludes(info);
  checkPort->excludes(info);
  CLI11_PARSE(app, argc, argv);

  if (o.listPorts) return cli::ListPorts(std::cout);
  if (o.images) return cli::ListImages(o, std::cout, std::cerr);
  if (!o.checkPort.empty()) return cli::CheckPort(o.checkPort, std::cout);
  if (o.port.empty()) {
    std::cerr << "sdcard-update: --port is required (see --help)\n";
    return 2;
  }
  const bool bar = isatty(STDERR_FILENO) == 1;
  if (o.info) return cli::IdentifyOnly(o, g_interrupted, bar);
  return cli::Update(o, g_interrupted, bar);
}
