// The serial port on Windows: the communications API on a synchronous handle,
// with the driver's own time-outs bounding every read and write.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "engine/serial_port.h"
#include "engine/windows/comm_settings.h"
#include "engine/windows/open_errors.h"
#include "engine/windows/win_text.h"

namespace engine {
namespace {

class TWindowsSerialPort final : public ISerialPort {
 public:
  explicit TWindowsSerialPort(HANDLE handle) : handle_(handle) {}
  ~TWindowsSerialPort() override { CloseHandle(handle_); }  // the result does not matter any more
  TWindowsSerialPort(const TWindowsSerialPort&) = delete;
  TWindowsSerialPort& operator=(const TWindowsSerialPort&) = delete;

  // An unplugged USB adapter makes these fail (ERROR_ACCESS_DENIED,
  // ERROR_NOT_READY, ERROR_BAD_COMMAND): the caller turns that into failure 11.
  bool ClearError() override {
    DWORD errors = 0;
    COMSTAT status;
    return ClearCommError(handle_, &errors, &status) != 0 || Failed("ClearCommError");
  }

  bool Purge() override { return PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR) != 0 || Failed("PurgeComm"); }

  bool Write(const uint8_t* data, size_t n, size_t& written) override {
    DWORD done = 0;
    const BOOL ok = WriteFile(handle_, data, static_cast<DWORD>(n), &done, nullptr);
    written = done;
    return ok != 0 || Failed("WriteFile");
  }

  bool Read(uint8_t* data, size_t n, size_t& got) override {
    DWORD done = 0;
    const BOOL ok = ReadFile(handle_, data, static_cast<DWORD>(n), &done, nullptr);
    got = done;  // a time-out is success with fewer bytes
    return ok != 0 || Failed("ReadFile");
  }

  std::string LastError() const override { return lastError_; }
  std::vector<uint8_t> Discarded() const override { return drained_; }

  // A synchronous handle has no wait for input with a time-out of its own
  // (ReadFile would wait its 200 ms), so the queue is looked at every
  // millisecond; a read of what is already queued returns at once.
  bool Drain(uint32_t ms, size_t& discarded) override {
    discarded = 0;
    drained_.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(handle_, &errors, &status)) return Failed("ClearCommError");
      if (status.cbInQue > 0) {
        uint8_t buf[256];
        DWORD done = 0;
        const DWORD want = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(sizeof buf));
        if (!ReadFile(handle_, buf, want, &done, nullptr)) return Failed("ReadFile");
        discarded = done;
        drained_.assign(buf, buf + done);
        if (done > 0) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return true;
      Sleep(1);
    }
  }

 private:
  // The failed call and the system's reason, kept for the failure's details.
  bool Failed(const char* call) {
    lastError_ = std::string(call) + ": " + WinErrorText(GetLastError());
    return false;
  }


  HANDLE handle_;
  std::string lastError_;
  std::vector<uint8_t> drained_;  // by the last drain
};

}  // namespace

std::unique_ptr<ISerialPort> OpenComPort(const std::string& name, int baud, std::string& error) {
  error.clear();
  if (name.empty()) {
    error = "no port name given";
    return nullptr;
  }
  if (baud <= 0) {
    error = "unsupported baud rate " + std::to_string(baud);
    return nullptr;
  }
  error = ReservedNameProblem(name);
  if (!error.empty()) return nullptr;
  const std::wstring device = ComDeviceName(name);
  const HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no other opener */, nullptr,
                               OPEN_EXISTING, 0 /* synchronous */, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = OpenFailureText(name, GetLastError());
    return nullptr;
  }
  // The port is closed again on every failed step, so that the next run can open it.
  auto fail = [&](const char* step) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    error = name + ": " + step + ": " + WinErrorText(err);
    return nullptr;
  };

  DCB dcb = LineSettings(static_cast<DWORD>(baud));
  if (!SetCommState(h, &dcb)) return fail("line settings (SetCommState)");
  if (!SetupComm(h, kQueueSize, kQueueSize)) return fail("queue sizes (SetupComm)");
  COMMTIMEOUTS timeouts = PortTimeouts();
  if (!SetCommTimeouts(h, &timeouts)) return fail("time-outs (SetCommTimeouts)");
  if (!EscapeCommFunction(h, SETDTR)) {
    // A port without modem lines (a virtual one) refuses this; it still carries data.
    if (!NoModemLines(GetLastError())) return fail("raising DTR (EscapeCommFunction)");
  }
  return std::make_unique<TWindowsSerialPort>(h);
}

// A COM name has no device number to compare; the USB identity that a
// caller compares is what tells a changed adapter here.
std::optional<uint64_t> PortDevice(const std::string&) { return std::nullopt; }

std::unique_ptr<ISerialPort> OpenComPortOf(const std::string& name, std::optional<uint64_t>, int baud,
                                           std::string& error, bool& moved) {
  moved = false;
  return OpenComPort(name, baud, error);
}

}  // namespace engine
