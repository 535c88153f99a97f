// tarvo-sim: simulated loggers with their SD controllers, each on a pseudo-terminal.
#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <vector>

#include "cmdline/help_formatter.h"
#include "cmdline/option_table.h"
#include "engine/process_guard.h"
#include "engine/posix/port_enumeration.h"
#include "sim/device_model.h"
#include "sim/device_state.h"
#include "sim/fault_injector.h"
#include "sim/flash.h"
#include "sim/logger_set.h"
#include "sim/port_announcement.h"
#include "sim/pty_link.h"
#include "sim/server.h"
#include "sim/stats.h"
#include "sim/usb_identity_file.h"
#include "sdcard_version.h"

namespace {

// The simulator's exit statuses (its manual page lists them).
constexpr int kExitServingFailed = 1;  // serving failed, or the flash or stats file was not written
// Also returned when the options cannot be expanded, a folder cannot be made, signalfd fails, or a
// logger's starting state or frame log cannot be opened.
constexpr int kExitNoLink = 2;         // the pseudo-terminal or its link could not be made

// One simulated logger: its link, its device and the loop that serves it.
struct TLogger {
  // Members are destroyed in reverse order, so the server goes before the model, injector and link
  // it was built on. Keep it declared after them.
  sim::TLoggerSetup Setup;
  std::unique_ptr<sim::TPtyLink> Link;
  std::unique_ptr<sim::TFaultInjector> Injector;
  std::unique_ptr<sim::TDeviceModel> Model;
  std::unique_ptr<sim::TServer> Server;
  std::unique_ptr<sim::TPortAnnouncement> Announcement;
  std::unique_ptr<sim::TUsbIdentityFile> UsbFile;
  // Owned here and closed in main's last loop, after the threads have ended; the server is only
  // lent the pointer.
  std::FILE* FrameLog = nullptr;
  std::function<void()> SaveState;  // empty without --state
  // Written by the logger's own thread and read by main after that thread is joined, so it needs
  // no lock.
  bool Served = false;
};

// The logger as it starts: from its state file when there is one (it is
// that logger), else as the options describe it, its flash from --flash-in.
std::optional<sim::TLoggerState> StartingState(const sim::TLoggerSetup& s, bool& loaded, std::string& error) {
  // Tells main whether the logger was kept from an earlier process, which decides about PowerUp
  // and the first flash file.
  loaded = false;
  if (!s.State.empty()) {
    auto state = sim::LoadState(s.State, error);
    if (state) {
      loaded = true;
      return state;
    }
    // No state and no error text means there is nothing to load, and a new logger is built below.
    // With an error text the start is given up, so main never reaches the save that would replace
    // the existing file.
    if (!error.empty()) return std::nullopt;
  }
  sim::TLoggerState state;
  state.Identity = s.Device;
  if (!s.FlashIn.empty()) {
    std::ifstream in(s.FlashIn, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // If the file cannot be opened, the stream has failed and LoadHex is skipped; the general
    // message then stands in for an empty error.
    if (!in || !sim::LoadHex(text.str(), state.Kept.Flash, error)) {
      error = s.FlashIn + ": " + (error.empty() ? "cannot read the file" : error);
      return std::nullopt;
    }
  }
  return state;
}

// The logger's entry in the simulators' folder: its default link, or the
// announcement of a link of its own; empty when it has none.
std::string FolderEntry(const TLogger& l) {
  // An announcement goes first: it exists only for links given with --link, and its path is the
  // entry the port lists show.
  if (l.Announcement) return l.Announcement->Path();
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both sides are normalised as text, so "dir/./a" and "dir/a" have the same parent. Symbolic
  // links are not resolved. If the absolute path cannot be formed, the logger counts as having no
  // entry.
  const fs::path link = fs::absolute(l.Link->LinkPath(), ec).lexically_normal();
  if (!ec && link.parent_path() == fs::path(engine::SimPortDir()).lexically_normal()) return link.string();
  return {};
}

// Announces a plugged-in logger to the port lists, with its USB identity.
void Announce(TLogger& l, bool ownLink, const std::string& suffix) {
  // One error string serves both steps. If the announcement fails and leaves no entry to attach an
  // identity to, its text is also the reason printed in the USB message at the end.
  std::string error;
  if (ownLink) {
    l.Announcement = sim::TPortAnnouncement::Create(l.Link->LinkPath(), error, suffix);
    // A missing announcement with no error text is passed over silently; in either case the logger
    // goes on being served.
    if (!l.Announcement && !error.empty())
      std::fprintf(stderr, "tarvo-sim: the port lists will not show %s: %s\n", l.Link->LinkPath().c_str(),
                   error.c_str());
  }
  if (l.Setup.Usb.Serial.empty()) return;
  // Must follow the announcement above, since FolderEntry looks at it to find the entry the
  // identity file belongs to.
  const std::string entry = FolderEntry(l);
  if (!entry.empty()) l.UsbFile = sim::TUsbIdentityFile::Create(entry, l.Setup.Usb, l.Link->LinkPath(), error);
  if (entry.empty() || !l.UsbFile)
    std::fprintf(stderr, "tarvo-sim: the tool will not see the USB identity of %s%s%s\n",
                 l.Link->LinkPath().c_str(), error.empty() ? "" : ": ", error.c_str());
}

// Waits `seconds`; true when a stop signal came meanwhile.
bool SignalledWithin(int signalFd, double seconds) {
  // The deadline is fixed once on the steady clock, so neither a poll that returns early nor a
  // change of the system time stretches the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    // The remainder is cut to whole milliseconds, so the wait may end a fraction of a millisecond
    // early; 0.4 ms left counts as 0.
    if (left <= 0) return false;
    pollfd fd{signalFd, POLLIN, 0};
    // The descriptor is polled but not read, so the signal stays pending for the other loggers'
    // loops. A timeout or an interrupted poll goes round again and recomputes what is left.
    if (poll(&fd, 1, static_cast<int>(left)) > 0) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed stdout must not become the pty master or a flash file.
  engine::GuardStandardDescriptors();
  CLI::App app{"Simulated TARVO loggers with their SD controllers, each served on a pseudo-terminal.\n"
               "Device and fault options take one value for every logger or a comma-separated list,\n"
               "one value per logger (the last one repeats)."};
  app.set_version_flag("--version", std::string("tarvo-sim ") + sdcard::kVersion);
  app.formatter(std::make_shared<cmdline::TFillingFormatter>(cmdline::HelpWidth(stdout), 30));
  cmdline::AddOptionTableFlag(app, std::cout);

  // The first holds what may differ between loggers and goes through ExpandLoggers; the second is
  // the common base that each logger copies and then completes with its own values.
  sim::TLoggerOptions lo;
  sim::TServeOptions serve;
  unsigned count = 1;

  const auto probability = CLI::Range(0.0, 1.0);
  const auto code = CLI::Range(0, 0xFFFF);
  // Read only for the default shown in the help of --class; the values used for the loggers come
  // from ExpandLoggers.
  const sim::TDeviceConfig defaults;
  app.add_option("--count", count,
                 "Serve this many loggers, each on its own link with its own identity, faults and files; "
                 "unless given, classes and controllers are spread over both routes and both built-in images")
      ->check(CLI::Range(1u, 256u))
      ->capture_default_str();
  app.add_option("--link", lo.Link,
                 "Symbolic link to the pty slave (default: $XDG_RUNTIME_DIR/tarvo-sim/tarvo-sim-<pid>[-<n>], "
                 "or /tmp/tarvo-sim-<uid>/...); with --count, a path with {n} or a folder")
      ->type_name("PATH");
  app.add_option("--class", lo.Class, "Logger device class (default " + std::to_string(defaults.LoggerClass) + ")")
      ->check(code)
      ->delimiter(',');
  app.add_option("--logger-version", lo.LoggerVersion, "Logger version, major in the high byte (default 0x0203)")
      ->check(code)
      ->delimiter(',');
  app.add_option("--platform", lo.Platform, "Controller platform code (default 11)")->check(code)->delimiter(',');
  app.add_option("--print", lo.Print, "Controller print code (default 17)")->check(code)->delimiter(',');
  app.add_option("--controller-version", lo.ControllerVersion, "Controller firmware version (default 0x020A)")
      ->check(code)
      ->delimiter(',');
  app.add_option("--baud", serve.Timing.Baud,
                 "Model the line at this baud rate, both directions, 10 bits a byte (0: no pacing)")
      ->capture_default_str();
  app.add_option("--latency-ms", serve.LatencyMs, "Device turnaround between a frame's last byte and its reply")
      ->capture_default_str();
  app.add_option("--usb-latency-ms", serve.Timing.UsbLatencyMs,
                 "USB adapter latency timer: replies are delivered at multiples of it")
      ->capture_default_str();
  // This text only serves the parser and the help. The check below stores the parsed range in lo,
  // and it runs only when the option is given; otherwise lo keeps its own 300 to 300. Both
  // defaults have to be changed together.
  std::string lateRange = "300";
  app.add_option("--late-ms", lateRange,
                 "Delay of a late reply: MS, or MIN:MAX drawn evenly per late reply (every logger)")
      ->capture_default_str()
      ->check([&lo](const std::string& text) {
        return sim::ParseDelayRange(text, lo.LateMinMs, lo.LateMaxMs)
                   ? std::string()
                   : std::string("expected MS or MIN:MAX in milliseconds, MIN <= MAX");
      });
  app.add_option("--out-of-order-frames", lo.OutOfOrderFrames,
                 "A reply held back by --out-of-order is overtaken by the replies to this many later frames "
                 "(the retry's first), then follows when the next frame arrives (every logger)")
      ->check(CLI::Range(1u, 1000u))
      ->capture_default_str();
  app.add_option("--out-of-order-ms", lo.OutOfOrderMs,
                 "A reply held back by --out-of-order follows at the latest this long after it was due (every logger)")
      ->check(CLI::Range(0u, 60000u))
      ->capture_default_str();
  // As with --late-ms, the check is what fills lo. Without the option the list of kinds stays
  // empty, which means every frame and so agrees with "all".
  std::string outOfOrderOn = "all";
  app.add_option("--out-of-order-on", outOfOrderOn,
                 "Frames whose replies --out-of-order may hold back: all, or a list of identify, route, wake, "
                 "request, commit, fetch, word-write, word-read, other; a word kind may name one word "
                 "(word-read:16) (every logger)")
      ->capture_default_str()
      ->check([&lo](const std::string& text) {
        return sim::ParseFrameKinds(text, lo.OutOfOrderKinds) ? std::string()
                                                              : std::string("expected all or a list of frame kinds");
      });
  app.add_flag("--answer-while-busy", serve.AnswerWhileBusy,
               "Answer frames that arrive while a reply is still due, in order behind it");
  app.add_option("--seed", lo.Seed, "Seed of the fault injector (logger n uses seed + n - 1)")
      ->capture_default_str();
  app.add_option("--drop", lo.Drop, "Probability per reply: no reply")->check(probability)->delimiter(',');
  app.add_option("--corrupt", lo.Corrupt, "Probability per reply: one flipped bit")
      ->check(probability)
      ->delimiter(',');
  app.add_option("--truncate", lo.Truncate, "Probability per reply: only part of the frame")
      ->check(probability)
      ->delimiter(',');
  app.add_option("--late", lo.Late, "Probability per reply: the reply late by --late-ms")
      ->check(probability)
      ->delimiter(',');
  app.add_option("--out-of-order", lo.OutOfOrder,
                 "Probability per reply to a frame's first try: the adapter holds the reply back and later replies "
                 "overtake it (see --out-of-order-frames, --out-of-order-ms, --out-of-order-on)")
      ->check(probability)
      ->delimiter(',');
  app.add_option("--commit-fail", lo.CommitFail, "Probability per record commit: non-zero status")
      ->check(probability)
      ->delimiter(',');
  app.add_option("--verify-flip", lo.VerifyFlip, "Probability per record commit: a bit flipped in flash")
      ->check(probability)
      ->delimiter(',');
  app.add_option("--busy-polls", lo.BusyPolls, "Polls answered busy after each commit (default 0)")->delimiter(',');
  app.add_option("--end-fail", lo.EndFailures, "End-programming requests that fail first (default 0)")
      ->delimiter(',');
  app.add_flag("--not-ready", lo.NotReady, "The route check reports the controller unreachable");
  app.add_flag("--bad-magic", lo.BadMagic, "The controller identification does not begin 6,0,0,5");
  app.add_option("--unplug-after", lo.UnplugAfter, "Close the pty after this many frames (0: never)")
      ->delimiter(',');
  app.add_option("--power-loss-after", lo.PowerLossAfter,
                 "Lose power while handling this frame (0: never): no reply, a commit writes part of its record "
                 "or none (seeded), then the pty hangs up as on an unplug")
      ->delimiter(',');
  app.add_option("--silent-after", lo.SilentAfter,
                 "From this frame on answer nothing, the pty kept open (a logger that stopped answering; 0: never)")
      ->delimiter(',');
  // The upper limit also keeps the wait within an int for poll: 3600 s are 3,600,000 ms.
  app.add_option("--replug-after", lo.ReplugAfter,
                 "After an unplug or a power loss, plug the same logger in again after this many seconds, "
                 "on a new pty behind the same link (once; 0: never)")
      ->check(CLI::Range(0.0, 3600.0))
      ->delimiter(',');
  app.add_option("--state", lo.State,
                 "The logger's persistent state (identity, flash, programming phase, counters) as JSON: loaded "
                 "at start when the file exists, saved after every change and on exit; with --count, a path "
                 "with {n} or a folder")
      ->type_name("FILE");
  app.add_option("--flash-in", lo.FlashIn,
                 "A new logger's flash starts with the records of this Intel HEX file (a state file that exists "
                 "wins); with --count, a path with {n} or a folder")
      ->type_name("FILE");
  app.add_option("--usb-serial", lo.UsbSerial,
                 "Show the tool a USB identity with this serial number, so a replugged or restarted logger is "
                 "known again; with --count, one serial per logger or one with {n}")
      ->delimiter(',');
  app.add_option("--usb-id", lo.UsbId, "VID:PID of that USB identity (default 1209:0001)")->type_name("VID:PID");
  app.add_option("--pause-at", lo.PauseAt,
                 "When frame N arrives, print \"frame N\" on stdout and hold its reply --pause-ms longer "
                 "(a list; every logger)")
      ->delimiter(',');
  app.add_option("--pause-ms", lo.PauseMs, "How long --pause-at holds a reply")
      ->check(CLI::Range(0u, 60000u))
      ->capture_default_str();
  app.add_option("--frame-log", lo.FrameLog,
                 "Write one line per received frame: its number, kind and bytes; with --count, a path with {n} "
                 "or a folder")
      ->type_name("FILE");
  app.add_option("--flash-out", lo.FlashOut,
                 "Write the programmed flash as Intel HEX on exit and after every change the logger keeps; "
                 "with --count, a path with {n} or a folder")
      ->type_name("PATH");
  app.add_flag("--once", serve.Once, "Exit after the controller restart (with --count: of every logger)");
  app.add_option("--stats", lo.Stats,
                 "Write session counters as key=value lines on exit; with --count, a path with {n} or a folder")
      ->type_name("PATH");
  // Returns from main on --help, --version or a bad value. The checks that write into lo have run
  // by the time the next line is reached.
  CLI11_PARSE(app, argc, argv);

  std::string error;
  std::string defaultLink;
  // Needed only without --link; ExpandLoggers appends the logger's number to it when there are
  // several.
  if (lo.Link.empty()) {
    defaultLink = sim::DefaultLinkPath(error);
    if (defaultLink.empty()) {
      std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
      return kExitNoLink;
    }
  }
  const auto setups = sim::ExpandLoggers(lo, count, defaultLink, error);
  // Folders are made only once the options have expanded without error, so a rejected command line
  // leaves none behind. ExpandLoggers can run before they exist because a trailing '/' is enough
  // for it.
  if (!setups || !sim::MakeGivenFolders(lo, error)) {
    std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
    return kExitNoLink;
  }
  for (const auto& s : *setups)
    if (!sim::RouteFor(s.Device.LoggerClass))
      std::fprintf(stderr, "tarvo-sim: class %u has no route to a controller; routed frames stay unanswered\n",
                   s.Device.LoggerClass);

  // Signals arrive through a descriptor so every logger's loop sees them in
  // poll(); none reads it, so one signal stops them all. Blocked before any
  // thread starts, so every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Blocking is what lets signalfd deliver these signals. Unblocked, their default action would
  // end the process before the state, flash and stats files are written at the end of main.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::perror("tarvo-sim: signalfd");
    return kExitNoLink;
  }
  // With the default action, printing a "ready" or "replugged" line to a pipe whose reader has
  // gone would kill the whole simulator; ignored, the write just fails.
  std::signal(SIGPIPE, SIG_IGN);

  // Sized once and never grown: the save callbacks and the threads hold references to the
  // elements, and a reallocation would leave them dangling.
  std::vector<TLogger> loggers(setups->size());
  for (size_t i = 0; i < loggers.size(); ++i) {
    TLogger& l = loggers[i];
    l.Setup = (*setups)[i];
    l.Link = sim::TPtyLink::Open(l.Setup.Link, error);
    // Another simulator that stops removes the default folder once it is
    // empty; one that starts in that moment makes it again.
    for (int attempt = 0; !l.Link && lo.Link.empty() && attempt < 2; ++attempt)
      if (!sim::DefaultLinkPath(error).empty()) l.Link = sim::TPtyLink::Open(l.Setup.Link, error);
    if (!l.Link) {
      std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
      return kExitNoLink;  // the links opened so far are removed by their destructors
    }
    // Listed by the port lists like a simulator on the default link; a
    // failure only costs the listing.
    Announce(l, !lo.Link.empty(), count > 1 ? "-" + std::to_string(i + 1) : "");
    bool loaded = false;
    auto state = StartingState(l.Setup, loaded, error);
    if (!state) {
      std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
      return kExitNoLink;
    }
    // The state file is the logger: its identity, not the options', from now on.
    sim::TDeviceConfig device = l.Setup.Device;
    // Only the five identity fields come from the state. Settings such as NotReady and BusyPolls
    // stay with the options, so a kept logger can be started with other faults. For a new logger
    // this copies the same values back.
    device.LoggerClass = state->Identity.LoggerClass;
    device.LoggerVersion = state->Identity.LoggerVersion;
    device.Platform = state->Identity.Platform;
    device.Print = state->Identity.Print;
    device.ControllerVersion = state->Identity.ControllerVersion;
    if (!l.Setup.FrameLog.empty()) {
      // "w" empties an existing log at each start; "e" closes the descriptor on exec.
      l.FrameLog = std::fopen(l.Setup.FrameLog.c_str(), "we");
      if (!l.FrameLog) {
        std::perror(("tarvo-sim: " + l.Setup.FrameLog).c_str());
        return kExitNoLink;
      }
    }
    // A copy for each logger, so that its own limits, files and save callback do not reach the
    // others.
    sim::TServeOptions options = serve;
    options.UnplugAfter = l.Setup.UnplugAfter;
    options.PowerLossAfter = l.Setup.PowerLossAfter;
    options.SilentAfter = l.Setup.SilentAfter;
    options.PauseAt = l.Setup.PauseAt;
    options.PauseMs = l.Setup.PauseMs;
    options.FrameLog = l.FrameLog;
    options.FlashOut = l.Setup.FlashOut;
    l.Injector = std::make_unique<sim::TFaultInjector>(l.Setup.Faults, l.Setup.Seed);
    // The kept state is moved out here, so the identity has to be read from it before this line.
    l.Model = std::make_unique<sim::TDeviceModel>(device, *l.Injector, std::move(state->Kept));
    // A new process on a kept logger is its power coming back.
    if (loaded) l.Model->PowerUp();
    if (!l.Setup.State.empty()) {
      // The device is captured by value because it is local to this pass of the loop, while the
      // logger is captured by reference and outlives the threads. The model is looked up at each
      // call, so the state written is the current one. A failed save is reported and serving goes
      // on.
      options.SaveKept = [&l, device] {
        std::string saveError;
        if (!sim::SaveState(l.Setup.State, {device, l.Model->Kept()}, saveError))
          std::fprintf(stderr, "tarvo-sim: %s\n", saveError.c_str());
      };
      // Set before the server is built, as the server receives the options then. The same function
      // is kept for the first save here and the last one on exit.
      l.SaveState = options.SaveKept;
      // The file exists (and is this logger) from the start.
      l.SaveState();
    }
    l.Server = std::make_unique<sim::TServer>(*l.Link, *l.Model, *l.Injector, options, signalFd);
    // A logger that starts with a flash shows it from the start.
    if ((loaded || !l.Setup.FlashIn.empty()) && !l.Server->WriteFlash(error)) {
      std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
      return kExitServingFailed;
    }
  }
  // Printed only when every logger has been set up, so the first "ready" line already means that
  // no other logger will fail to open. The flush matters when stdout is a pipe, where the lines
  // would otherwise sit in the buffer while the loggers run.
  for (const TLogger& l : loggers) std::printf("ready %s\n", l.Link->LinkPath().c_str());
  std::fflush(stdout);

  // One thread per logger, so a paced reply of one never waits for another.
  {
    // The jthreads join when this block ends. Everything after it therefore runs with no logger
    // being served and may touch all of them without locks.
    std::vector<std::jthread> threads;
    const bool ownLink = !lo.Link.empty();
    for (size_t i = 0; i < loggers.size(); ++i)
      threads.emplace_back([&l = loggers[i], i, ownLink, count, signalFd] {
        // At most two rounds: the second starts with replugged set, so another unplug ends the
        // thread.
        for (bool replugged = false;; replugged = true) {
          l.Served = l.Server->Run();
          // An unplugged logger is gone at once, not when the others end.
          l.UsbFile.reset();
          l.Announcement.reset();
          // Each way out of the thread comes after this point, so the links, announcements and
          // identity files have been given up before main tries to remove the default folder.
          l.Link->Close();
          // Ends the thread when serving failed, when it stopped for a reason other than an
          // unplug, after the one replug, or when no replug was asked for.
          if (!l.Served || !l.Server->Unplugged() || replugged || l.Setup.ReplugAfter <= 0) return;
          // A stop during the wait leaves Served as Run set it, so the exit status still counts
          // this logger as served.
          if (SignalledWithin(signalFd, l.Setup.ReplugAfter)) return;
          // A real replug: the same device on a new tty node behind the same name.
          std::string linkError;
          auto link = sim::TPtyLink::Open(l.Setup.Link, linkError);
          // The default folder may have gone with another simulator meanwhile.
          if (!link && !ownLink && !sim::DefaultLinkPath(linkError).empty())
            link = sim::TPtyLink::Open(l.Setup.Link, linkError);
          if (!link) {
            std::fprintf(stderr, "tarvo-sim: replug: %s\n", linkError.c_str());
            // A logger that could not come back makes the exit status 1, even though its first
            // round went well.
            l.Served = false;
            return;
          }
          // The server is switched over before the old link is destroyed by the assignment below.
          // Moving the unique_ptr does not move the link itself, so the reference passed here
          // stays valid.
          l.Server->Replug(*link);
          l.Link = std::move(link);
          // The earlier entries were dropped at the unplug and have to be made again; this reads
          // the link path from l.Link, so it must follow the assignment.
          Announce(l, ownLink, count > 1 ? "-" + std::to_string(i + 1) : "");
          std::printf("replugged %s\n", l.Link->LinkPath().c_str());
          std::fflush(stdout);
        }
      });
  }
  // The folder holds default links and announcements alike.
  sim::RemoveDefaultLinkFolder();

  // Failures are collected instead of returned, so a file that cannot be written for one logger
  // does not keep the others from getting theirs.
  int rc = 0;
  for (TLogger& l : loggers) {
    if (!l.Served) rc = kExitServingFailed;
    if (l.FrameLog) std::fclose(l.FrameLog);
    // Empty without --state, and calling an empty std::function would throw.
    if (l.SaveState) l.SaveState();
    if (!l.Server->WriteFlash(error)) {
      std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
      rc = kExitServingFailed;
    }
    if (!l.Setup.Stats.empty() &&
        !sim::WriteFileAtomically(l.Setup.Stats, sim::FormatStats(l.Server->Stats(), l.Injector->Counts()), error)) {
      std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
      rc = kExitServingFailed;
    }
  }
  return rc;
}
