// Identification without programming (--info) against the model of the logger.
#include <gtest/gtest.h>

#include "engine/sd_identify_thread.h"
#include "tests/engine/hex_lines.h"
#include "tests/engine/worker_rig.h"

namespace enginetest {
namespace {

// The failures found after the controller was woken keep their code when the
// controller's restart that follows goes unanswered as well.
TEST(Identify, FailureAfterWakeKeepsItsCodeWhenTheRestartFails) {
  struct {
    const char* name;
    std::function<void(TWorkerRig&)> arrange;
    int32_t failure;
  } cases[] = {
      {"image's last line wrong",
       [](TWorkerRig& r) {
         r.context.Catalogue.FileHeader = {26122, 3, 1, 11, 17, "01.01.2020 00:00:00", 2, 1};
         r.context.Catalogue.FileLines = {DataLine(0x4400, 1)};
         r.context.Catalogue.SelectedImage = 0;
       },
       42},
      {"no matching image", [](TWorkerRig& r) { r.model.ident[5] = 5; }, 47},
      {"identification without its magic", [](TWorkerRig& r) { r.model.ident[3] = 6; }, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWorkerRig rig;
    c.arrange(rig);
    // Once the identification was fetched, the controller no longer answers
    // the wake-up sub-commands 1 and 2 of its restart.
    bool fetched = false;
    int unanswered = 0;
    rig.line.device = [&](const TFrame& f) -> std::vector<uint8_t> {
      const bool routed = ((f[0] & 0x7F) == 2 && f[1] == 200) || ((f[0] & 0x7F) == 5 && f[1] == 20);
      if (routed && fetched && (f[2] == 1 || f[2] == 2)) {
        ++unanswered;
        return {};
      }
      if (routed && f[2] == 10 && f[6] == 10) fetched = true;
      return rig.model(f);
    };
    auto worker = engine::CreateWorker(engine::TSDIdentifyThread::Class(), rig.Env(), TWorkerRig::kCmd, "ttyFAKE");
    worker->Join();
    const auto notes = rig.sink.Notes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), (TNote{10, c.failure}));
    EXPECT_EQ(unanswered, 5);  // the restart was tried, and failed
  }
}

}  // namespace
}  // namespace enginetest
