/*
 * Checks how a byte stream is cut into 8-byte frames and when an incomplete one is thrown away.
 * Time is passed in with each call, so no test has to wait.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/frame_assembler.h"

namespace sim {
namespace {

// The assembler takes nanoseconds; the cases are written in milliseconds.
constexpr int64_t kMs = 1'000'000;

TEST(FrameAssembler, CutsFramesAndDropsAPartialFrameAfterSilence) {
  struct Chunk {
    int64_t atMs;
    size_t bytes;
  };
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    size_t frames;
    size_t pending;
  };
  // Pieces 50 ms apart still join, while 60 ms of silence discards the 3 stray bytes. 17 bytes
  // make two frames with 1 byte left pending.
  const Case cases[] = {
      {"one frame", {{0, 8}}, 1, 0},
      {"frame in pieces", {{0, 3}, {1, 4}, {2, 1}}, 1, 0},
      {"two frames and a bit", {{0, 17}}, 2, 1},
      {"pieces within the gap", {{0, 5}, {50, 3}}, 1, 0},
      {"stray bytes, silence, frame", {{0, 3}, {60, 8}}, 1, 0},
      {"partial frame, silence, frame in pieces", {{0, 5}, {100, 4}, {101, 4}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameAssembler assembler;
    size_t frames = 0;
    uint8_t next = 0;
    std::vector<TFrame> got;
    for (const Chunk& chunk : c.chunks) {
      std::vector<uint8_t> bytes(chunk.bytes);
      // Numbering the bytes across chunks shows whether a frame ends with the newest byte.
      for (uint8_t& b : bytes) b = next++;
      for (const TFrame& f : assembler.Feed(bytes.data(), bytes.size(), chunk.atMs * kMs)) got.push_back(f);
    }
    frames = got.size();
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(assembler.Pending(), c.pending);
    // The last frame is always made of the last bytes that completed it.
    if (!got.empty() && c.pending == 0) {
      EXPECT_EQ(got.back()[7], static_cast<uint8_t>(next - 1));
    }
  }
}

TEST(FrameAssembler, ExpireDropsOnlyAfterTheGap) {
  TFrameAssembler assembler;
  const uint8_t bytes[3] = {1, 2, 3};
  assembler.Feed(bytes, 3, 10 * kMs);
  EXPECT_EQ(assembler.ExpiryNs(), 10 * kMs + TFrameAssembler::kGapNs);
  // At the expiry time itself the bytes are kept; one nanosecond later they go. With nothing
  // pending, ExpiryNs returns -1.
  assembler.Expire(assembler.ExpiryNs());
  EXPECT_EQ(assembler.Pending(), 3u);
  assembler.Expire(assembler.ExpiryNs() + 1);
  EXPECT_EQ(assembler.Pending(), 0u);
  EXPECT_EQ(assembler.ExpiryNs(), -1);
  EXPECT_EQ(assembler.DroppedPartials(), 1u);
}

}  // namespace
}  // namespace sim
