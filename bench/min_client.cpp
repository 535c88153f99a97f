// The floor for one exchange on a line: the frames of a full update of an
// image, written to a port with nothing around them but termios. A write, then
// one blocking read that the kernel returns when the whole 8-byte reply is in
// (VMIN 8): no purge, no deadline, no retry, no check of the replies beyond
// the identification's class. Only for update_bench.py, which runs it beside
// sdcard-update on the same simulated line.
//
// Usage: min_client PORT HEXFILE [RECORDS]
//   RECORDS: program only the first RECORDS data records (0 or none: all).
// Prints "exchanges N" and exits 0, or says what went wrong and exits 1.
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using TFrame = std::array<uint8_t, 8>;

int port = -1;
long exchanges = 0;
uint8_t routeCommand = 0;
uint8_t routeParameter = 0;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "min_client: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

uint8_t Crc8(const uint8_t* p, size_t n) {  // CRC-8/MAXIM, bit by bit
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint8_t>(crc ^ p[i]);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
  }
  return crc;
}

void Pause(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void WriteAll(const TFrame& f) {
  size_t done = 0;
  while (done < f.size()) {
    const ssize_t r = write(port, f.data() + done, f.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) Die("write");
    done += static_cast<size_t>(r);
  }
}

TFrame Exchange(uint8_t command, uint8_t p1 = 0, uint8_t p2 = 0, uint8_t p3 = 0, uint8_t p4 = 0, uint8_t p5 = 0,
                uint8_t p6 = 0) {
  TFrame f{static_cast<uint8_t>(command | 0x80), p1, p2, p3, p4, p5, p6, 0};
  f[7] = Crc8(f.data(), 7);
  WriteAll(f);
  TFrame reply{};
  size_t got = 0;
  while (got < reply.size()) {
    const ssize_t r = read(port, reply.data() + got, reply.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) Die("read");
    got += static_cast<size_t>(r);
  }
  ++exchanges;
  return reply;
}

TFrame Routed(uint8_t sub, uint8_t d0 = 0, uint8_t d1 = 0, uint8_t d2 = 0, uint8_t d3 = 0) {
  return Exchange(routeCommand, routeParameter, sub, d0, d1, d2, d3);
}

void ControllerRequest(uint8_t v) {
  Routed(0x80, 1, 0, 0, 5);
  Routed(0x81, v, 0, 0, 0);
  Routed(11, 0, 0, 0, 5);
}

// The data records of an Intel HEX text: count, address, type and data, as
// bytes, the checksum left off.
std::vector<std::vector<uint8_t>> Records(const char* path, size_t limit) {
  std::ifstream in(path);
  if (!in) Die(path);
  std::vector<std::vector<uint8_t>> records;
  std::string line;
  while (std::getline(in, line) && (limit == 0 || records.size() < limit)) {
    if (line.size() < 11 || line[0] != ':' || line.compare(0, 11, ":00000001FF") == 0) continue;
    std::vector<uint8_t> r;
    for (size_t i = 1; i + 1 < line.size(); i += 2)
      r.push_back(static_cast<uint8_t>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
    if (r.size() < 5) continue;
    r.pop_back();  // checksum
    records.push_back(r);
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: min_client PORT HEXFILE [RECORDS]\n");
    return 2;
  }
  const auto records = Records(argv[2], argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0);

  port = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port < 0) Die(argv[1]);
  termios t{};
  if (tcgetattr(port, &t) != 0) Die("tcgetattr");
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 8;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  if (tcsetattr(port, TCSANOW, &t) != 0) Die("tcsetattr");
  tcflush(port, TCIOFLUSH);

  const TFrame linkReset{};
  WriteAll(linkReset);
  Pause(100);
  WriteAll(linkReset);
  Pause(100);

  const TFrame ident = Exchange(1);
  const unsigned loggerClass = ident[2] * 256u + ident[3];
  routeCommand = loggerClass == 26117 ? 2 : 5;
  routeParameter = loggerClass == 26117 ? 200 : 20;
  Exchange(routeCommand, routeParameter);
  Routed(1);
  Pause(2000);
  Routed(3);
  Routed(2);
  ControllerRequest(32);
  Routed(10, 0, 0, 0, 10);
  for (uint8_t w = 0; w < 3; ++w) Routed(static_cast<uint8_t>(0x80 + w));

  ControllerRequest(49);
  for (const auto& r : records) {
    if (r.size() != 68 || r[0] != 64 || r[3] != 0) continue;  // only full data records are written
    for (uint8_t i = 0; i < 17; ++i)
      Routed(static_cast<uint8_t>(0x80 + i), r[4u * i], r[4u * i + 1], r[4u * i + 2], r[4u * i + 3]);
    Routed(11, 0, 0, 0, 68);
    Routed(10, 0, 0, 0, 68);
    for (uint8_t i = 0; i < 17; ++i) Routed(static_cast<uint8_t>(0x80 + i));
  }
  ControllerRequest(50);
  Pause(500);
  Routed(1);
  Pause(2000);
  Routed(2);
  close(port);
  std::printf("exchanges %ld\n", exchanges);
  return 0;
}
