#pragma once
// Pauses of the procedure go through a clock so unit tests run in milliseconds.
#include <cstdint>

namespace engine {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual void Sleep(uint32_t ms) = 0;
};

class TRealClock final : public IClock {
 public:
  void Sleep(uint32_t ms) override;
};

IClock& RealClock();

}  // namespace engine
