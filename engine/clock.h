#pragma once
// Every wait of the procedure goes through a clock, so unit tests run in
// milliseconds and see the same spacing that goes out on the wire.
#include <chrono>
#include <cstdint>

namespace engine {

class IClock {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  virtual ~IClock() = default;
  virtual void Sleep(uint32_t ms) = 0;
  // Where the clock stands: the deadlines of the exchange are taken from it.
  // A test clock that moves time itself overrides it together with the port's
  // waits (ISerialPort::Drain).
  virtual TTime Now() { return std::chrono::steady_clock::now(); }
};

class TRealClock final : public IClock {
 public:
  void Sleep(uint32_t ms) override;
};

IClock& RealClock();

}  // namespace engine
