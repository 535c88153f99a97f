// The update procedure fed arbitrary replies: every run ends with exactly one
// final notification, whatever the device says.
//
// Input: byte 0 holds flags (bit 0: no class check; bit 1: a short firmware
// file is loaded, so that a few hundred replies carry a run through
// programming, the end request and the restart); then 8 bytes per reply.
// tests/fuzz/make_engine_seeds.py writes seeds that reach every step.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "engine/frame.h"
#include "engine/sd_comm_thread.h"

namespace {

// Each reply takes 8 input bytes: 7 reply bytes and a control byte. The
// control byte mostly fixes up the CRC so the fuzzer reaches deep into the
// procedure, and sometimes truncates or corrupts the reply.
class TFuzzPort final : public engine::ISerialPort {
 public:
  TFuzzPort(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ClearError() override { return true; }
  bool Purge() override { return true; }
  bool Write(const uint8_t*, size_t n, size_t& written) override {
    written = n;
    return true;
  }
  bool Read(uint8_t* out, size_t n, size_t& got) override {
    got = 0;
    if (pos_ + 8 > size_ || n < 8) return true;  // silence once the input is spent
    std::memcpy(out, data_ + pos_, 7);
    const uint8_t control = data_[pos_ + 7];
    pos_ += 8;
    out[7] = engine::Crc8(out, 7);
    if ((control & 0x0F) == 1) out[7] ^= 0x01;
    if ((control & 0x0F) == 2) return got = 0, true;
    if (control == 0xFF) return false;  // a failed port operation
    got = 8;
    return true;
  }
  bool Drain(uint32_t, size_t& discarded) override {
    discarded = 0;  // the pause is not waited out
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Two full records, a short record and an extended-address record (both
// passed over), a third full record and the end: the shape of a real file.
const char* const kShortFile[] = {
    ":40440000CE000000802D66FF00000000FF0000000000000000000000570000FF02000000FF00B5004D0000005A00A3FFFF0000FF6EFFCCFF00FFCCFFFFFF00FF00E000FF6C",
    ":40444000008394FFC263000000000000B00000000087FF00FF001DFF003300870042C7FF008C00F5007A00A8FFFFFFFF001800000000000000FF0000000000000000FFFF3A",
    ":10500000000102030405060708090A0B0C0D0E0F28",
    ":020000040000FA",
    ":40F6000000000000760000000000000000FFFF3F00FFFFFF11000093005900FF0000000000000000CA00FF0000007700000000FF00007400FFFF000013FF0000FFFFFF005E",
    ":00000001FF",
};

class TNullClock final : public engine::IClock {
 public:
  void Sleep(uint32_t) override {}
};

class TCountingSink final : public engine::INotificationSink {
 public:
  void Post(int32_t code, int32_t) override {
    std::lock_guard lock(mutex_);
    if (code == 0 || code == 10 || code == 13) ++finals;
  }
  std::mutex mutex_;
  int finals = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  engine::TUpdateContext context;
  context.Settings.CheckClass = (data[0] & 1) == 0;
  if (data[0] & 2) {
    context.Catalogue.FileHeader = {26122, 9, 99, 11, 17, "17.12.2026 10:00:00", 2, 1};
    context.Catalogue.FileLines.assign(std::begin(kShortFile), std::end(kShortFile));
    context.Catalogue.SelectedImage = 0;
  }
  TCountingSink sink;
  TNullClock clock;
  engine::TWorkerEnv env;
  env.sink = &sink;
  env.context = &context;
  env.clock = &clock;
  env.openPort = [&](const std::string&, int, std::string&) -> std::unique_ptr<engine::ISerialPort> {
    return std::make_unique<TFuzzPort>(data + 1, size - 1);
  };
  {
    auto worker = engine::CreateWorker(engine::TSDCommThread::Class(), env, 0, "fuzz");
  }
  if (sink.finals != 1) __builtin_trap();
  return 0;
}
