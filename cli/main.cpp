// sdcard-update: the update of the window program, from the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/multi_cli.h"

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) { g_interrupted = true; }

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Updates the firmware of the SD-card controller inside a TARVO data logger.\n\n"
      "Report lines go to stdout as \"hh-nn-ss -> text\"; the outcome and, on a terminal, a\n"
      "progress bar go to stderr. Ctrl-C cancels the run (\"Process cancelled!\").\n"
      "A command that stays unanswered repeats the whole run after 1500 ms; a record or the\n"
      "end of programming that fails five tries starts a new run at once; at most\n"
      "--max-restarts such restarts are made.\n\n"
      "Exit status: 0 success; otherwise the failure code: 10 port not ready, 11 port\n"
      "read/write error, 20 cancelled, 30 no answer (restarts ran out), 40 no update for this\n"
      "logger, 41 logger not ready, 42 image's last line wrong, 43 image line does not convert,\n"
      "44 programming error (restarts ran out), 47 no matching image, 48 wrong answer from the\n"
      "SD controller, 1 unexpected error, 2 bad command line or unreadable firmware file.\n"
      "With several ports (--port A --port B, --all, --station): 0 when every logger succeeded;\n"
      "the common exit status when every failed logger ended with the same one; 3 when they\n"
      "ended with different ones (the summary table and --json give each port's own).\n\n"
      "Every update run is appended to the history (--history-file, default\n"
      "$XDG_STATE_HOME/sdcard_up_date/history.jsonl) as one JSON line; --no-history skips it.",
      "sdcard-update"};
  cli::TCommandOptions o;
  cli::TMultiCliOptions multi;
  cli::AddMultiOptions(app, multi);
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
  InstallInterruptHandler();
  if (int status = cli::RunMultiCommand(multi, o, g_interrupted); status >= 0) return status;
  if (!multi.ports.empty()) o.port = multi.ports.front();
  o.historyPath = cli::HistoryPath(multi);
  if (o.port.empty()) {
    std::cerr << "sdcard-update: --port is required (see --help)\n";
    return 2;
  }
  const bool bar = isatty(STDERR_FILENO) == 1;
  if (o.info) return cli::IdentifyOnly(o, g_interrupted, bar);
  return cli::Update(o, g_interrupted, bar);
}
