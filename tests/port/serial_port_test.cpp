#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/posix/port_path.h"
#include "engine/serial_port.h"
#include "tests/port/pty_device.h"

namespace {

using engine::ISerialPort;
using engine::OpenComPort;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(PortPath, BareNamesLiveUnderDev) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"ttyACM12", "/dev/ttyACM12"},
      {"/dev/pts/3", "/dev/pts/3"},
      {"/dev/serial/by-id/usb-x-if00", "/dev/serial/by-id/usb-x-if00"},
      {"./ttyLocal", "./ttyLocal"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::PortPath(c.name), c.path) << c.name;
}

class PortOnPty : public ::testing::Test {
 protected:
  std::unique_ptr<ISerialPort> Open() {
    std::string error;
    auto port = OpenComPort(pty_.SlavePath(), 9600, error);
    EXPECT_NE(port, nullptr) << error;
    return port;
  }

  static Bytes ReadFrom(ISerialPort& port, size_t n) {
    Bytes buf(n);
    size_t got = 0;
    EXPECT_TRUE(port.Read(buf.data(), n, got));
    buf.resize(got);
    return buf;
  }

  TPtyDevice pty_;
};

TEST_F(PortOnPty, OpenFailsWithAClearError) {
  const std::string regular = (std::filesystem::temp_directory_path() / "port_tests_regular_file").string();
  std::ofstream(regular) << "not a port";
  const struct {
    std::string name;
    int baud;
    const char* says;
  } cases[] = {
      {"", 9600, "no port name"},
      {"/nonexistent/ttyX", 9600, "No such file"},
      {"no_such_port_here", 9600, "/dev/no_such_port_here"},
      {regular, 9600, "not a serial port"},
      {"/dev/null", 9600, "not a serial port"},
      {pty_.SlavePath(), 12345, "baud"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(OpenComPort(c.name, c.baud, error), nullptr) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
  std::filesystem::remove(regular);
  EXPECT_NE(Open(), nullptr) << "a refused open leaves the port free";
}

TEST_F(PortOnPty, ConfiguresRaw8N1At9600WithoutFlowControl) {
  auto port = Open();
  ASSERT_NE(port, nullptr);
  termios t{};
  ASSERT_EQ(tcgetattr(pty_.Master(), &t), 0);  // the master reports the slave's settings
  EXPECT_EQ(cfgetispeed(&t), B9600);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(PortOnPty, EightBytesPassUnchangedBothWays) {
  auto port = Open();
  ASSERT_NE(port, nullptr);
  const Bytes frames[] = {
      {0x81, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x5A},
      {0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF, 0x03, 0x7F},  // NUL, XON, XOFF, CR, LF, 0xFF, ^C, DEL
      {0x04, 0x1A, 0x1C, 0x0D, 0x0D, 0x0A, 0x00, 0x00},  // EOF, SUSP, QUIT, CR CR LF
      Bytes(8, 0x00),
  };
  for (const auto& frame : frames) {
    size_t written = 0;
    ASSERT_TRUE(port->Write(frame.data(), frame.size(), written));
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(pty_.Receive(frame.size()), frame);

    pty_.Send(frame);
    EXPECT_EQ(ReadFrom(*port, frame.size()), frame);
  }
}

TEST_F(PortOnPty, SecondOpenerFailsWhileTheFirstHoldsThePort) {
  const std::string path = pty_.SlavePath();
  auto open_here = [&] {
    std::string error;
    return OpenComPort(path, 9600, error) != nullptr;
  };
  auto open_in_child = [&] {
    const pid_t child = fork();
    if (child == 0) _exit(open_here() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };

  auto first = Open();
  ASSERT_NE(first, nullptr);
  std::string error;
  EXPECT_EQ(OpenComPort(path, 9600, error), nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  EXPECT_FALSE(open_in_child());

  first.reset();
  EXPECT_TRUE(open_here());
  EXPECT_TRUE(open_in_child());
}

TEST_F(PortOnPty, ReadWithoutDataReturnsNothingAfterItsTimeout) {
  auto port = Open();
  ASSERT_NE(port, nullptr);
  const auto start = Clock::now();
  EXPECT_TRUE(ReadFrom(*port, 8).empty());
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(2000));  // sanity only: it does return
}

TEST_F(PortOnPty, PartialReplyReturnsTheBytesThatCame) {
  auto port = Open();
  ASSERT_NE(port, nullptr);
  pty_.Send({0xAA, 0x00, 0x55});
  EXPECT_EQ(ReadFrom(*port, 8), (Bytes{0xAA, 0x00, 0x55}));
}

TEST_F(PortOnPty, PurgeDropsALateReply) {
  auto port = Open();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(ReadFrom(*port, 8).empty());
  pty_.Send(Bytes(8, 0xEE));  // the reply to the attempt that timed out
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(port->Purge());
  const Bytes fresh{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  pty_.Send(fresh);
  EXPECT_EQ(ReadFrom(*port, 8), fresh);
}

// A drain returns as soon as something came (with how much it discarded,
// so the caller can tell input from the end of its time), and a silent line
// is waited out for the whole time. Times are judged against the events
// (the send, the drain's own time), never against how fast a thread wakes.
TEST_F(PortOnPty, DrainDiscardsWhatArrivesAndWaitsOutASilentLine) {
  auto port = Open();
  ASSERT_NE(port, nullptr);
  pty_.Send({0x81, 0x00, 0x66});
  size_t discarded = 0;
  size_t total = 0;
  // Everything sent is drained, however the bytes are split on their way.
  while (total < 3) {
    ASSERT_TRUE(port->Drain(5000, discarded));
    ASSERT_GT(discarded, 0u) << "a drain that ends without input has waited its 5 s";
    total += discarded;
  }
  EXPECT_EQ(total, 3u);

  // A reply still on its way is drained too; the next read sees nothing of it.
  std::atomic<int64_t> sentNs{0};
  std::thread rest([&] {
    std::this_thread::sleep_for(milliseconds(12));
    sentNs = Clock::now().time_since_epoch().count();
    pty_.Send({0x05, 0x02, 0x03, 0x00, 0x11});
  });
  total = 0;
  while (total < 5) {
    ASSERT_TRUE(port->Drain(5000, discarded));
    ASSERT_GT(discarded, 0u);
    total += discarded;
  }
  const auto returned = Clock::now().time_since_epoch().count();
  rest.join();
  EXPECT_GE(returned, sentNs.load()) << "the drain returned only once the bytes were sent";
  EXPECT_EQ(total, 5u);
  uint8_t buf[8];
  size_t got = 99;
  EXPECT_TRUE(port->Read(buf, 1, got));
  EXPECT_EQ(got, 0u);

  // Nothing comes: the drain waits its whole time and says so.
  const auto start = Clock::now();
  EXPECT_TRUE(port->Drain(30, discarded));
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  EXPECT_EQ(discarded, 0u);

  // The device goes away: the drain fails, naming the system call and its
  // reason (the failure box shows them).
  pty_.CloseMaster();
  EXPECT_FALSE(port->Drain(1000, discarded));
  const std::string why = port->LastError();
  EXPECT_TRUE(why == "read: Input/output error" || why == "read: device hung up") << why;
}

TEST_F(PortOnPty, HangUpFailsPortOperationsPromptly) {
  auto port = Open();
  ASSERT_NE(port, nullptr);
  uint8_t buf[5000];  // a 5.2 s read timeout
  size_t n = 0;

  // The device goes away while a long read waits.
  std::thread unplug([&] {
    std::this_thread::sleep_for(milliseconds(50));
    pty_.CloseMaster();
  });
  auto start = Clock::now();
  EXPECT_FALSE(port->Read(buf, sizeof buf, n));
  // A time-out would have returned true after 5.2 s with nothing read.
  EXPECT_LT(Clock::now() - start, milliseconds(5200)) << "the hang-up ended the read, not its timeout";
  unplug.join();

  // And every later operation says so at once.
  EXPECT_FALSE(port->ClearError());
  EXPECT_FALSE(port->Read(buf, 8, n));
  EXPECT_FALSE(port->Write(buf, 8, n));
}

TEST_F(PortOnPty, ClearErrorAndPurgeSucceedOnAHealthyPort) {
  auto port = Open();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->ClearError());
  EXPECT_TRUE(port->Purge());
  size_t n = 99;
  EXPECT_TRUE(port->Read(nullptr, 0, n));
  EXPECT_EQ(n, 0u);
}

}  // namespace
