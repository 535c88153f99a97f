#include "sim/server.h"

#include "sim/frame_kind.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace sim {
namespace {

timespec ToTimespec(int64_t ns) { return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}; }

}  // namespace

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

TServer::TServer(TPtyLink& link, TDeviceModel& model, TFaultInjector& faults, const TServeOptions& options,
                 int signalFd)
    : link_(&link),
      model_(model),
      faults_(faults),
      options_(options),
      signalFd_(signalFd),
      inbound_(options.Timing.Baud),
      savedChanges_(model.KeptChanges()) {}

void TServer::Replug(TPtyLink& link) {
  link_ = &link;
  assembler_ = TFrameAssembler();
  inbound_ = TInboundLine(options_.Timing.Baud);
  busyUntilNs_ = INT64_MIN;
  pending_.clear();
  held_.clear();
  lastFrame_ = {};
  unplugged_ = false;
  options_.UnplugAfter = 0;
  options_.PowerLossAfter = 0;
  options_.SilentAfter = 0;
  model_.PowerUp();
  NoteKept();
}

void TServer::NoteKept() {
  if (model_.KeptChanges() == savedChanges_) return;
  savedChanges_ = model_.KeptChanges();
  std::string error;
  if (!WriteFlash(error)) std::fprintf(stderr, "tarvo-sim: %s\n", error.c_str());
  if (options_.SaveKept) options_.SaveKept();
}

bool TServer::Run() {
  // Paced bytes leave at their deadlines; the default 50 us timer slack
  // would make every reply late by that much.
  prctl(PR_SET_TIMERSLACK, 1UL);
  uint8_t buffer[512];
  for (;;) {
    int64_t now = MonotonicNs();
    FlushDue(now);
    NoteKept();
    assembler_.Expire(now);
    if (restartedOnce_ && pending_.empty() && held_.empty()) {
      WaitForClientToRead();
      return true;
    }

    int64_t next = pending_.empty() ? -1 : pending_.front().DeadlineNs;
    const int64_t heldNs = NextHeldNs();
    if (heldNs >= 0 && (next < 0 || heldNs < next)) next = heldNs;
    const int64_t expiry = assembler_.ExpiryNs();
    if (expiry >= 0 && (next < 0 || expiry + 1 < next)) next = expiry + 1;
    timespec timeout{};
    if (next >= 0) timeout = ToTimespec(next > now ? next - now : 0);

    pollfd fds[3] = {{link_->Master(), POLLIN, 0}, {signalFd_, POLLIN, 0}, {link_->CloseWatch(), POLLIN, 0}};
    const nfds_t count = link_->CloseWatch() >= 0 ? 3 : 2;
    const int ready = ppoll(fds, count, next >= 0 ? &timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("tarvo-sim: poll");
      return false;
    }
    if (fds[1].revents) return true;
    if (count == 3 && fds[2].revents) link_->OnClientClosed();
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(link_->Master(), buffer, sizeof buffer);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        std::perror("tarvo-sim: read");
        return false;
      }
      if (n > 0) {
        now = MonotonicNs();
        stats_.BytesReceived += static_cast<uint64_t>(n);
        // Byte by byte, so that each frame knows when its last byte arrived.
        for (ssize_t i = 0; i < n; ++i) {
          const int64_t arrived = inbound_.Carry(now);
          for (const TFrame& frame : assembler_.Feed(&buffer[i], 1, now)) {
            OnFrame(frame, arrived);
            if (unplugged_) {
              NoteKept();
              return true;
            }
          }
        }
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Cannot happen while the slave descriptor is held; stop rather than spin.
      std::fprintf(stderr, "tarvo-sim: pty hung up\n");
      return false;
    }
  }
}

void TServer::OnFrame(const TFrame& frame, int64_t arrivedNs) {
  ++stats_.FramesReceived;
  const auto arrivedUs = static_cast<uint64_t>(arrivedNs / 1000);
  if (stats_.FramesReceived == 1) stats_.FirstFrameUs = arrivedUs;
  stats_.LastFrameUs = arrivedUs;
  if (options_.FrameLog) {
    std::fprintf(options_.FrameLog, "%llu %s", static_cast<unsigned long long>(stats_.FramesReceived),
                 KindName(frame));
    for (uint8_t b : frame) std::fprintf(options_.FrameLog, " %02X", b);
    std::fputc('\n', options_.FrameLog);
    std::fflush(options_.FrameLog);
  }
  if (options_.UnplugAfter && stats_.FramesReceived >= options_.UnplugAfter) {
    link_->Close();
    unplugged_ = true;
    return;
  }
  if (options_.PowerLossAfter && stats_.FramesReceived >= options_.PowerLossAfter) {
    // The device was in the middle of this frame when the power went.
    const uint64_t restarts = model_.ControllerRestarts();
    model_.LosePowerDuring(frame, faults_.Draw());
    stats_.ProgrammingBegun = model_.ProgrammingBegun();
    if (model_.ControllerRestarts() != restarts) stats_.ControllerRestarts = model_.ControllerRestarts();
    link_->Close();
    unplugged_ = true;
    return;
  }
  if (options_.SilentAfter && stats_.FramesReceived >= options_.SilentAfter) {
    ++stats_.Unanswered;
    return;
  }
  int64_t pauseNs = 0;
  for (uint64_t at : options_.PauseAt)
    if (at == stats_.FramesReceived) {
      std::printf("frame %llu\n", static_cast<unsigned long long>(at));
      std::fflush(stdout);
      pauseNs = static_cast<int64_t>(options_.PauseMs) * 1'000'000;
    }
  // Held replies whose overtaking frames have all come go out in front of
  // whatever this frame gets.
  for (size_t i = 0; i < held_.size();) {
    if (held_[i].ReleaseAtFrame <= stats_.FramesReceived)
      ReleaseHeld(i, arrivedNs);
    else
      ++i;
  }
  const bool repeat = frame == lastFrame_;
  lastFrame_ = frame;
  if (frame == TFrame{}) {
    ++stats_.LinkResets;
    return;
  }
  // The device answers one frame at a time; what comes in meanwhile is lost.
  if (arrivedNs < busyUntilNs_ && !options_.AnswerWhileBusy) {
    ++stats_.IgnoredWhileBusy;
    ++stats_.Unanswered;
    return;
  }
  const uint64_t restarts = model_.ControllerRestarts();
  const auto reply = model_.HandleFrame(frame);
  stats_.ProgrammingBegun = model_.ProgrammingBegun();
  if (model_.ControllerRestarts() != restarts) {
    stats_.ControllerRestarts = model_.ControllerRestarts();
    if (options_.Once) restartedOnce_ = true;
  }
  if (!reply) {
    ++stats_.Unanswered;
    return;
  }
  ++stats_.Exchanges;
  const TReplyFault fault = faults_.NextReplyFault();
  const std::vector<uint8_t> bytes = faults_.Apply(fault, *reply);
  if (bytes.empty()) return;
  ++stats_.RepliesSent;
  // The reply's times are fixed now; what the device says does not depend on
  // when it says it.
  int64_t start = arrivedNs + static_cast<int64_t>(options_.LatencyMs) * 1'000'000 + pauseNs;
  if (fault == TReplyFault::Late) start += faults_.LateDelayNs();
  // One line: a reply cannot overtake the one before it.
  if (start < busyUntilNs_) start = busyUntilNs_;
  busyUntilNs_ = start + ByteTimesNs(bytes.size(), options_.Timing.Baud);
  if (fault == TReplyFault::None && faults_.HoldsBack(frame, repeat)) {
    // The device has sent it; the adapter keeps it, so the device is free
    // for the retry and later frames.
    held_.push_back({stats_.FramesReceived + faults_.OutOfOrderFrames() + 1, busyUntilNs_ + faults_.OutOfOrderNs(),
                     bytes});
    return;
  }
  for (TDelivery& d : ScheduleReply(bytes, start, options_.Timing)) pending_.push_back(std::move(d));
}

void TServer::ReleaseHeld(size_t index, int64_t atNs) {
  THeld held = std::move(held_[index]);
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  // The queue is the order on the line: behind every byte already queued,
  // in front of the replies scheduled after it.
  if (!pending_.empty() && atNs < pending_.back().DeadlineNs) atNs = pending_.back().DeadlineNs;
  pending_.push_back({atNs, std::move(held.Bytes)});
}

int64_t TServer::NextHeldNs() const {
  int64_t next = -1;
  for (const THeld& h : held_)
    if (next < 0 || h.LatestNs < next) next = h.LatestNs;
  return next;
}

void TServer::FlushDue(int64_t nowNs) {
  for (size_t i = 0; i < held_.size();) {
    if (held_[i].LatestNs <= nowNs)
      ReleaseHeld(i, nowNs);
    else
      ++i;
  }
  while (!pending_.empty() && pending_.front().DeadlineNs <= nowNs) {
    const std::vector<uint8_t>& bytes = pending_.front().Bytes;
    const ssize_t n = write(link_->Master(), bytes.data(), bytes.size());
    if (n > 0) stats_.BytesSent += static_cast<uint64_t>(n);
    pending_.pop_front();
  }
}

void TServer::WaitForClientToRead() {
  // Closing the master at once could hang up the tool before it has read
  // the last reply; give it up to two seconds.
  const int64_t giveUp = MonotonicNs() + 2'000'000'000;
  while (link_->UnreadBySlave() > 0 && MonotonicNs() < giveUp) {
    pollfd fd{signalFd_, POLLIN, 0};
    if (poll(&fd, 1, 10) > 0) return;
  }
}

bool TServer::WriteFlash(std::string& error) {
  if (options_.FlashOut.empty()) return true;
  return WriteFileAtomically(options_.FlashOut, FlashToHex(model_.Flash()), error);
}

}  // namespace sim
