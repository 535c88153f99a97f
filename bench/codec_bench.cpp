// Cost of the per-record work of an update: every programmed line is decoded
// once and its read-back encoded once, every frame carries a CRC.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/frame.h"
#include "firmware/hex_codec.h"

namespace {

// A full data record of built-in image 2: 64 bytes, 139 characters.
const std::string kLine =
    ":40440000B54A070015491D00944316540D59089544F40D34CC4CCDD644BECAFD1C159C5F6FCC054F644C2E4DCC4D7"
    "44F"
    "00000C380D57A25F5E416248224E049FAC441634B9";

void BM_DecodeEncodeLine(benchmark::State& state) {
  firmware::THexCodec codec;
  for (auto _ : state) {
    codec.HexLine = kLine;
    bool ok = codec.DecodeHexLine();
    ok = codec.EncodeHexLine() && ok;
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(codec.HexLine.data());
  }
  if (codec.HexLine != kLine) state.SkipWithError("the line did not survive decode + encode");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kLine.size()));
}
BENCHMARK(BM_DecodeEncodeLine);

void BM_Crc8Frame(benchmark::State& state) {
  uint8_t frame[7] = {0x82, 200, 0x85, 0x12, 0x34, 0x56, 0x78};
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame);
    uint8_t crc = engine::Crc8(frame, 7);
    benchmark::DoNotOptimize(crc);
  }
}
BENCHMARK(BM_Crc8Frame);

}  // namespace

BENCHMARK_MAIN();
