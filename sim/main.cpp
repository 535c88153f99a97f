// tarvo-sim: a simulated logger with its SD controller on a pseudo-terminal.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/signalfd.h>

#include "engine/process_guard.h"
#include "sim/device_model.h"
#include "sim/fault_injector.h"
#include "sim/flash.h"
#include "sim/port_announcement.h"
#include "sim/pty_link.h"
#include "sim/server.h"
#include "sim/stats.h"
#include "sdcard_version.h"

int main(int argc, char** argv) {
  // A closed stdout must not become the pty master or a flash file.
  engine::GuardStandardDescriptors();
  CLI::App app{"Simulated TARVO logger with its SD controller, served on a pseudo-terminal"};
  app.set_version_flag("--version", std::string("tarvo-sim ") + sdcard::kVersion);

  std::string linkPath;
  sim::TDeviceConfig device;
  sim::TFaultConfig faults;
  sim::TServeOptions serve;
  uint32_t seed = 1;
  std::string statsPath;

  const auto probability = CLI::Range(0.0, 1.0);
  const auto code = CLI::Range(0, 0xFFFF);
  app.add_option("--link", linkPath,
                 "Symbolic link to the pty slave (default: $XDG_RUNTIME_DIR/tarvo-sim/tarvo-sim-<pid>, "
                 "or /tmp/tarvo-sim-<uid>/tarvo-sim-<pid>)");
  app.add_option("--class", device.LoggerClass, "Logger device class")->check(code)->capture_default_str();
  app.add_option("--logger-version", device.LoggerVersion, "Logger version, major in the high byte")
      ->check(code)
      ->capture_default_str();
  app.add_option("--platform", device.Platform, "Controller platform code")->check(code)->capture_default_str();
  app.add_option("--print", device.Print, "Controller print code")->check(code)->capture_default_str();
  app.add_option("--controller-version", device.ControllerVersion, "Controller firmware version")
      ->check(code)
      ->capture_default_str();
  app.add_option("--baud", serve.Timing.Baud,
                 "Model the line at this baud rate, both directions, 10 bits a byte (0: no pacing)")
      ->capture_default_str();
  app.add_option("--latency-ms", serve.LatencyMs, "Device turnaround between a frame's last byte and its reply")
      ->capture_default_str();
  app.add_option("--usb-latency-ms", serve.Timing.UsbLatencyMs,
                 "USB adapter latency timer: replies are delivered at multiples of it")
      ->capture_default_str();
  app.add_option("--seed", seed, "Seed of the fault injector")->capture_default_str();
  app.add_option("--drop", faults.Drop, "Probability per reply: no reply")->check(probability);
  app.add_option("--corrupt", faults.Corrupt, "Probability per reply: one flipped bit")->check(probability);
  app.add_option("--truncate", faults.Truncate, "Probability per reply: only part of the frame")->check(probability);
  app.add_option("--late", faults.Late, "Probability per reply: the reply late by --late-ms")->check(probability);
  std::string lateRange = "300";
  app.add_option("--late-ms", lateRange, "Delay of a late reply: MS, or MIN:MAX drawn evenly per late reply")
      ->capture_default_str()
      ->check([&faults](const std::string& text) {
        return sim::ParseDelayRange(text, faults.LateMinMs, faults.LateMaxMs)
                   ? std::string()
                   : std::string("expected MS or MIN:MAX in milliseconds, MIN <= MAX");
      });
  app.add_flag("--answer-while-busy", serve.AnswerWhileBusy,
               "Answer frames that arrive while a reply is still due, in order behind it");
  app.add_option("--commit-fail", faults.CommitFail, "Probability per record commit: non-zero status")
      ->check(probability);
  app.add_option("--verify-flip", faults.VerifyFlip, "Probability per record commit: a bit flipped in flash")
      ->check(probability);
  app.add_option("--busy-polls", device.BusyPolls, "Polls answered busy after each commit")->capture_default_str();
  app.add_option("--end-fail", device.EndFailures, "End-programming requests that fail first")
      ->capture_default_str();
  app.add_flag("--not-ready", device.NotReady, "The route check reports the controller unreachable");
  app.add_flag("--bad-magic", device.BadMagic, "The controller identification does not begin 6,0,0,5");
  app.add_option("--unplug-after", serve.UnplugAfter, "Close the pty after this many frames (0: never)");
  app.add_option("--flash-out", serve.FlashOut,
                 "Write the programmed flash as Intel HEX on exit and after each controller restart");
  app.add_flag("--once", serve.Once, "Exit after the controller restart");
  app.add_option("--stats", statsPath, "Write session counters as key=value lines on exit");
  CLI11_PARSE(app, argc, argv);

  if (!sim::RouteFor(device.LoggerClass))
    std::fprintf(stderr, "tarvo-sim: class %u has no route to a controller; routed frames stay unanswered\n",
                 device.LoggerClass);

  // Signals arrive through a descriptor so the loop sees them in poll().
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::perror("tarvo-sim: signalfd");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  const bool ownLink = !linkPath.empty();
  std::unique_ptr<sim::TPtyLink> link =
      ownLink ? sim::TPtyLink::Open(linkPath, error) : sim::OpenDefaultLink(error);
  if (!link) {
    std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
    return 2;
  }
  // Listed by the port lists like a simulator on the default link; a failure
  // only costs the listing.
  std::unique_ptr<sim::TPortAnnouncement> announcement;
  if (ownLink) {
    announcement = sim::TPortAnnouncement::Create(link->LinkPath(), error);
    if (!announcement && !error.empty())
      std::fprintf(stderr, "tarvo-sim: the port lists will not show %s: %s\n", link->LinkPath().c_str(),
                   error.c_str());
  }

  sim::TFaultInjector injector(faults, seed);
  sim::TDeviceModel model(device, injector);
  sim::TServer server(*link, model, injector, serve, signalFd);

  std::printf("ready %s\n", link->LinkPath().c_str());
  std::fflush(stdout);

  const bool served = server.Run();
  announcement.reset();
  link->Close();
  // The folder holds default links and announcements alike.
  sim::RemoveDefaultLinkFolder();

  int rc = served ? 0 : 1;
  if (!server.WriteFlash(error)) {
    std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
    rc = 1;
  }
  if (!statsPath.empty() &&
      !sim::WriteFileAtomically(statsPath, sim::FormatStats(server.Stats(), injector.Counts()), error)) {
    std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
    rc = 1;
  }
  return rc;
}
