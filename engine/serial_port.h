#pragma once
// The one seam under the protocol: a fake device in unit tests, a
// pseudo-terminal in end-to-end tests and a real USB adapter all sit behind
// ISerialPort.
//
// Thread safety: a port belongs to one worker thread; nothing here is shared.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class ISerialPort {
 public:
  virtual ~ISerialPort() = default;  // closes the port

  // Each returns false when the port operation itself failed (device gone,
  // I/O error); the caller turns that into failure 11, with LastError() as
  // its details. A timeout is not a failure: Read/Write just report fewer
  // bytes.
  virtual bool ClearError() = 0;
  virtual bool Purge() = 0;
  // Write of n bytes, bounded by 1 ms per byte.
  virtual bool Write(const uint8_t* data, size_t n, size_t& written) = 0;
  // Read of up to n bytes, bounded by 1 ms per byte + 200 ms.
  virtual bool Read(uint8_t* data, size_t n, size_t& got) = 0;
  // The operation that failed last and the system's reason, e.g. "read:
  // Input/output error"; empty when nothing is known.
  virtual std::string LastError() const { return {}; }
  // Waits up to `ms` for input and discards what has come, returning as soon
  // as something was discarded (`discarded` > 0) or when the time is up
  // (`discarded` 0). The engine drains the line this way during its pauses,
  // so that a late reply cannot pass for the reply to the next frame.
  virtual bool Drain(uint32_t ms, size_t& discarded) = 0;
  // The bytes the last Drain discarded, in order (at most its first 256);
  // empty where a port does not keep them. They tell a whole late reply
  // from noise; a port that keeps nothing only makes the engine wait longer.
  virtual std::vector<uint8_t> Discarded() const { return {}; }
};

// The logger's line speed.
inline constexpr int kLineBaud = 9600;

// Opens and configures a port (9600 8N1, raw, exclusive, DTR on, RTS off).
// nullptr when it cannot be opened or configured; `error` then says why.
using TPortOpener =
    std::function<std::unique_ptr<ISerialPort>(const std::string& name, int baud, std::string& error)>;

// The platform's port. POSIX (termios): a name containing '/' is a path; a
// bare name such as ttyUSB0 means /dev/ttyUSB0. Windows: COM5 opens \\.\COM5.
std::unique_ptr<ISerialPort> OpenComPort(const std::string& name, int baud, std::string& error);

// The device a port name leads to now, links followed (POSIX: the device
// number of its node); nothing where the name leads nowhere or the system
// has no such number (Windows). A name can be made to lead elsewhere between
// a check of the port and its open: comparing the two tells.
std::optional<uint64_t> PortDevice(const std::string& name);

// OpenComPort of the device `device` (PortDevice) only: a name that leads to
// another device by now is not opened (nothing is set on that device),
// `moved` is true and `error` says so. Without a device number it is
// OpenComPort.
std::unique_ptr<ISerialPort> OpenComPortOf(const std::string& name, std::optional<uint64_t> device, int baud,
                                           std::string& error, bool& moved);

}  // namespace engine
