// The window program's signal descriptor: a cancel signal only makes it
// readable; what must not end a run does nothing at all.
#include <gtest/gtest.h>

#include <csignal>

#include "engine/process_guard.h"

namespace engine {
namespace {

TEST(CancelSignalDescriptor, CancelsAreKeptIncidentalSignalsIgnored) {
  const int fd = InstallCancelSignalDescriptor();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(TakeCancelSignals(fd));  // nothing yet, and no waiting for it

  // A lost terminal and a closed pipe: the process lives on, no cancel.
  std::raise(SIGHUP);
  std::raise(SIGPIPE);
  EXPECT_FALSE(TakeCancelSignals(fd));

  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::raise(sig);
    EXPECT_TRUE(TakeCancelSignals(fd));
    EXPECT_FALSE(TakeCancelSignals(fd));  // taken once
  }

  // More signals than the pipe holds: the handler must not wait for room.
  for (int i = 0; i < 100000; ++i) std::raise(SIGTERM);
  EXPECT_TRUE(TakeCancelSignals(fd));
  EXPECT_FALSE(TakeCancelSignals(fd));
}

}  // namespace
}  // namespace engine
