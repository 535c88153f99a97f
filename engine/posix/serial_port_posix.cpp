// The serial port on Linux: termios on a non-blocking descriptor, with every
// read and write bounded by a monotonic deadline and waited out in ppoll.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "engine/posix/port_kind.h"
#include "engine/posix/port_path.h"
#include "engine/serial_port.h"

namespace engine {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr auto kReadPerByte = std::chrono::milliseconds(1);
constexpr auto kReadConstant = std::chrono::milliseconds(200);
constexpr auto kWritePerByte = std::chrono::milliseconds(1);
constexpr size_t kMaxMinimum = 255;  // VMIN is one byte
constexpr size_t kKeptMax = 256;     // of the bytes a drain discards

bool BaudToSpeed(int baud, speed_t& speed) {
  static constexpr struct {
    int baud;
    speed_t speed;
  } kRates[] = {
      {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
      {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
      {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const auto& r : kRates) {
    if (r.baud == baud) {
      speed = r.speed;
      return true;
    }
  }
  return false;
}

// A pseudo-terminal has no modem lines and no serial driver behind it; these
// errors mean "not applicable", not "broken".
bool NotApplicable(int err) { return err == ENOTTY || err == EINVAL; }

// Waits until fd is ready for `events` or the deadline passes. Returns the
// revents (0 on timeout), or -1 with errno set.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = deadline - Clock::now();
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{fd, events, 0};
    const int r = ppoll(&p, 1, &ts, nullptr);
    if (r < 0 && errno == EINTR) continue;  // same deadline
    if (r <= 0) return r;
    return p.revents;
  }
}

// What an open changed on the device and must undo on close.
struct TPortHold {
  termios line{};
  bool lineSaved = false;
  bool exclusiveSet = false;
};

class TPosixSerialPort final : public ISerialPort {
 public:
  TPosixSerialPort(int fd, int baud, const TPortHold& hold)
      : fd_(fd), hold_(hold), byteTime_(std::chrono::nanoseconds(10'000'000'000LL / baud)) {}
  ~TPosixSerialPort() override { Release(fd_, hold_); }
  TPosixSerialPort(const TPosixSerialPort&) = delete;
  TPosixSerialPort& operator=(const TPosixSerialPort&) = delete;

  // The line settings go back to what they were before the open. TIOCEXCL
  // on a pseudo-terminal outlives the descriptor, so it is cleared, but only
  // when this open set it: clearing another holder's flag would let anyone
  // open its port mid-programming. The flock goes with the close.
  static void Release(int fd, const TPortHold& hold) {
    const int saved = errno;
    if (hold.lineSaved) tcsetattr(fd, TCSANOW, &hold.line);
    if (hold.exclusiveSet) ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
    errno = saved;
  }

  bool ClearError() override {
    // Nothing to clear on Linux (line errors are not latched as on other
    // systems); what matters is whether the device is still there.
    pollfd p{fd_, POLLIN | POLLOUT, 0};
    int r;
    do r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0) return Failed("poll", errno);
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Gone("poll", p.revents);
    termios t{};
    return tcgetattr(fd_, &t) == 0 || Failed("tcgetattr", errno);
  }

  bool Purge() override { return tcflush(fd_, TCIOFLUSH) == 0 || Failed("tcflush", errno); }

  bool Drain(uint32_t ms, size_t& discarded) override {
    discarded = 0;
    drained_.clear();
    // Every failure keeps its call and reason: a port lost during a pause
    // is reported as clearly as one lost during a read.
    // A drain reacts to a single byte.
    if (!SetMinimum(1)) return false;
    const int ev = WaitFor(fd_, POLLIN, Clock::now() + std::chrono::milliseconds(ms));
    if (ev < 0) return Failed("poll", errno);
    if (ev == 0) return true;  // nothing came
    if (ev & (POLLERR | POLLNVAL)) return Gone("read", ev);
    uint8_t buf[256];
    for (;;) {
      const ssize_t r = read(fd_, buf, sizeof buf);
      if (r > 0) {
        discarded += static_cast<size_t>(r);
        const size_t keep = std::min(static_cast<size_t>(r), kKeptMax - std::min(kKeptMax, drained_.size()));
        drained_.insert(drained_.end(), buf, buf + keep);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (discarded > 0 || !(ev & POLLHUP)) return true;
        return Gone("read", POLLHUP);
      }
      if (r == 0) return Gone("read", POLLHUP);
      return Failed("read", errno);  // EIO, ENXIO: gone
    }
  }

  bool Write(const uint8_t* data, size_t n, size_t& written) override {
    written = 0;
    const auto deadline = Clock::now() + kWritePerByte * n;
    while (written < n) {
      const ssize_t r = write(fd_, data + written, n - written);
      if (r > 0) {
        written += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return Failed("write", EIO);
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed("write", errno);
      const int ev = WaitFor(fd_, POLLOUT, deadline);
      if (ev < 0) return Failed("write", errno);
      if (ev == 0) return true;  // time is up: a short write, not a failure
      if (ev & (POLLHUP | POLLERR | POLLNVAL)) return Gone("write", ev);
    }
    lastWriteEnd_ = Clock::now();
    lastWriteBytes_ = written;
    return true;
  }

  // One wait for the whole reply, as a blocking read with VMIN would do it,
  // but bounded: ppoll reports the descriptor readable only once VMIN bytes
  // are in (the line discipline's rule without VTIME), so the reader wakes
  // once, when the reply's last byte lands, and not for its first byte and
  // again for the rest. At the deadline whatever came is collected.
  bool Read(uint8_t* data, size_t n, size_t& got) override {
    got = 0;
    if (n == 0) return true;
    const Clock::time_point deadline = Clock::now() + kReadConstant + kReadPerByte * n;
    // A reply to the frame just written cannot be complete before that frame
    // and the reply have crossed the line: sleep through that time instead
    // of being woken by the line discipline for every byte that arrives
    // meanwhile. Less a byte for the clocks' differences, and never longer
    // than the last reply took (less a byte): a line faster than its baud
    // rate, such as an unpaced pseudo-terminal, is then not slowed down.
    // A reply found complete on waking may have been in long before: the
    // next read then does not sleep, and learns how long replies take.
    const bool afterWrite = lastWriteBytes_ > 0;
    Clock::time_point woke{};
    if (afterWrite) {
      const auto lineTime = byteTime_ * static_cast<long>(lastWriteBytes_ + n - 1);
      const auto sleep = std::min<Clock::duration>(lineTime, lastReplyTime_ - byteTime_);
      lastWriteBytes_ = 0;
      if (sleep > Clock::duration::zero()) {
        SleepUntil(std::min(lastWriteEnd_ + sleep, deadline));
        woke = Clock::now();
      }
    }
    for (;;) {
      if (got == n) {
        if (afterWrite) {
          const auto now = Clock::now();
          const bool inOnWaking = woke != Clock::time_point{} && now - woke < byteTime_ / 2;
          lastReplyTime_ = inOnWaking ? Clock::duration::zero() : now - lastWriteEnd_;
        }
        return true;
      }
      if (!SetMinimum(static_cast<cc_t>(std::min<size_t>(n - got, kMaxMinimum)))) return false;
      const int ev = WaitFor(fd_, POLLIN, deadline);
      if (ev < 0) return Failed("read", errno);
      if (ev & (POLLERR | POLLNVAL)) return Gone("read", ev);
      // VMIN 1 or more with O_NONBLOCK: "no data" is EAGAIN, 0 is a hang-up;
      // fewer bytes than VMIN are returned as they are.
      ssize_t r;
      do r = read(fd_, data + got, n - got);
      while (r < 0 && errno == EINTR);
      if (r > 0) {
        got += static_cast<size_t>(r);
        if (ev == 0) return true;  // the deadline: whatever arrived
        continue;
      }
      if (r == 0) return Gone("read", POLLHUP);
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed("read", errno);  // EIO, ENXIO: gone
      if (ev == 0) return true;  // the deadline, nothing came
      // Bytes sent just before a hang-up were collected above; now it shows.
      if (ev & POLLHUP) return Gone("read", POLLHUP);
    }
  }

  std::string LastError() const override { return lastError_; }
  std::vector<uint8_t> Discarded() const override { return drained_; }

 private:
  // A failed operation and the system's reason, kept for the failure's details.
  bool Failed(const char* operation, int err) {
    lastError_ = std::string(operation) + ": " + std::generic_category().message(err);
    return false;
  }
  bool Gone(const char* operation, int revents) {
    // A line that went away says why on a read (EIO, ENXIO) or ends (0: hung
    // up); the byte it might still give is of no use to a failed run.
    uint8_t byte = 0;
    const ssize_t r = read(fd_, &byte, 1);
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Failed(operation, errno);
    const char* why = (revents & POLLNVAL)                ? "descriptor not open"
                      : (r == 0 || (revents & POLLHUP)) ? "device hung up"
                                                          : "device error";
    lastError_ = std::string(operation) + ": " + why;
    return false;
  }

  // VMIN follows the operation: the reply's length for a read, 1 for a
  // drain. Set only when it changes, which a run does a few times (its
  // pauses), not once per exchange.
  bool SetMinimum(cc_t minimum) {
    if (minimum == minimum_) return true;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return Failed("tcgetattr", errno);
    t.c_cc[VMIN] = minimum;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return Failed("tcsetattr", errno);
    minimum_ = minimum;
    return true;
  }

  static void SleepUntil(Clock::time_point until) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }

  int fd_;
  TPortHold hold_;
  Clock::duration byteTime_;  // 10 bits at the line's baud rate
  cc_t minimum_ = 1;          // VMIN as set at the open
  Clock::time_point lastWriteEnd_{};
  std::vector<uint8_t> drained_;  // by the last drain
  size_t lastWriteBytes_ = 0;
  Clock::duration lastReplyTime_{};  // from the write to the whole reply, as last seen  // of the last write; a read after it takes its line time into account
  std::string lastError_;
};

// OpenComPort, and OpenComPortOf when `device` is given.
std::unique_ptr<ISerialPort> Open(const std::string& name, int baud, std::string& error,
                                  std::optional<uint64_t> device, bool& moved) {
  error.clear();
  moved = false;
  if (name.empty()) {
    error = "no port name given";
    return nullptr;
  }
  speed_t speed;
  if (!BaudToSpeed(baud, speed)) {
    error = "unsupported baud rate " + std::to_string(baud);
    return nullptr;
  }
  const std::string path = PortPath(name);
  // Only a serial device, judged before the open: opening some devices acts.
  if (!CheckPortKind(path, error)) return nullptr;

  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    error = "cannot open " + path + ": " + ErrnoText(err);
    if (err == EBUSY) error += " (in use by another program)";
    return nullptr;
  }
  TPortHold hold;
  auto fail = [&](const std::string& step, int err) {
    TPosixSerialPort::Release(fd, hold);
    error = path + ": " + step + (err ? ": " + ErrnoText(err) : std::string());
    return nullptr;
  };

  struct stat st{};
  if (fstat(fd, &st) != 0) return fail("fstat", errno);
  if (!S_ISCHR(st.st_mode) || !isatty(fd)) return fail("not a serial port (not a terminal device)", 0);
  // Judged on the descriptor itself, before the lock or any line setting: the
  // name may have been moved to another terminal since the port was checked.
  if (device && static_cast<uint64_t>(st.st_rdev) != *device) {
    moved = true;
    return fail("leads to another device than the one checked", 0);
  }

  // flock belongs to the open file description, so a second open() of the
  // same device conflicts even within this process; TIOCEXCL also keeps out
  // programs that do not use flock (it is ignored for root).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return fail("in use by another program (locked)", 0);
    return fail("flock", err);
  }
  int alreadyExclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &alreadyExclusive) != 0) alreadyExclusive = 0;
  if (!alreadyExclusive) {
    if (ioctl(fd, TIOCEXCL) != 0) return fail("exclusive access (TIOCEXCL)", errno);
    hold.exclusiveSet = true;
  }

  if (tcgetattr(fd, &hold.line) != 0) return fail("reading the line settings (tcgetattr)", errno);
  hold.lineSaved = true;
  termios t = hold.line;
  cfmakeraw(&t);  // no echo, no line editing, no CR/LF mapping, no signals, 8 bits
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | IGNBRK | BRKINT);
  // Timing comes from ppoll deadlines, never from VTIME. VMIN is never 0:
  // then an empty non-blocking read says EAGAIN instead of 0, so that 0 can
  // only mean a hang-up. Reads raise it to the length they wait for.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return fail("baud rate", errno);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail("line settings (tcsetattr)", errno);
  // tcsetattr succeeds if any part was applied; check the parts that matter.
  termios back{};
  if (tcgetattr(fd, &back) != 0) return fail("reading the line settings back (tcgetattr)", errno);
  constexpr tcflag_t kLineBits = CSIZE | PARENB | CSTOPB | CRTSCTS;
  if (cfgetospeed(&back) != speed || (back.c_cflag & kLineBits) != (t.c_cflag & kLineBits) ||
      (back.c_iflag & (IXON | IXOFF)) != 0)
    return fail("the driver did not accept 8N1 without flow control at " + std::to_string(baud) + " baud", 0);

  // There is no counterpart of receive/transmit queue sizes on Linux: the
  // tty layer's buffers are fixed and far larger than one 8-byte frame.

  const int dtr = TIOCM_DTR, rts = TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &dtr) != 0 && !NotApplicable(errno)) return fail("raising DTR", errno);
  if (ioctl(fd, TIOCMBIC, &rts) != 0 && !NotApplicable(errno)) return fail("lowering RTS", errno);

  // USB adapters otherwise hold small replies back for their latency timer;
  // best effort, a refusal changes nothing but speed.
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &ss);
  }
  return std::make_unique<TPosixSerialPort>(fd, baud, hold);
}

}  // namespace

std::unique_ptr<ISerialPort> OpenComPort(const std::string& name, int baud, std::string& error) {
  bool moved = false;
  return Open(name, baud, error, std::nullopt, moved);
}

std::optional<uint64_t> PortDevice(const std::string& name) {
  struct stat st{};
  const std::string path = PortPath(name);
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_rdev);
}

std::unique_ptr<ISerialPort> OpenComPortOf(const std::string& name, std::optional<uint64_t> device, int baud,
                                           std::string& error, bool& moved) {
  return Open(name, baud, error, device, moved);
}

}  // namespace engine
