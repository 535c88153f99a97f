// The station's output for a reader that stops reading: a real pipe, one page
// of room, a queue of 1 KiB.
#include "cli/feed_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Two runs push while nobody reads: neither waits (the joins would hang). Once
// the reader reads again it gets what was queued, then one line for the lines
// lost, numbered so that the gap in the sequence matches its count.
TEST(FeedWriter, AReaderThatStopsLosesLinesAndIsToldHowMany) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
  std::FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  auto writer = std::make_unique<cli::TFeedWriter>(out, 1024, [](uint64_t count, uint64_t seq) {
    return "lost " + std::to_string(count) + " " + std::to_string(seq) + "\n";
  });
  std::vector<std::thread> runs;
  for (int t = 0; t < 2; ++t)
    runs.emplace_back([&writer] {
      for (int i = 0; i < 500; ++i)
        writer->Push([](uint64_t seq) { return "line " + std::to_string(seq) + " " + std::string(40, 'x') + "\n"; });
    });
  for (std::thread& run : runs) run.join();
  std::string received;
  std::thread reader([&received, fd = fds[0]] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_EQ(writer->Close(std::chrono::seconds(10), std::chrono::seconds(60)), 0u);
  writer.reset();
  std::fclose(out);
  reader.join();
  ::close(fds[0]);

  std::istringstream lines(received);
  uint64_t last = 0, delivered = 0, lost = 0, lostLines = 0;
  for (std::string word; lines >> word;) {
    uint64_t seq = 0;
    if (word == "lost") {
      uint64_t count = 0;
      lines >> count >> seq;
      EXPECT_EQ(last + count + 1, seq) << "the gap before the lost line";
      lost += count;
      ++lostLines;
    } else {
      std::string rest;
      lines >> seq >> rest;
      EXPECT_EQ(last + 1, seq) << "a line lost without a word";
      ++delivered;
    }
    last = seq;
  }
  // While the pipe took its page the queue may have had room again for a while: a lost line each time.
  EXPECT_GE(lostLines, 1u);
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(delivered + lost, 1000u);
  EXPECT_EQ(last, 1000u + lostLines);
}

}  // namespace
