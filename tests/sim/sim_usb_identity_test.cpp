// The USB identity of a simulated logger (--usb-serial), as the tool reads
// it: only for a pty that a running simulator serves, only from a file
// nobody else could have written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/posix/port_enumeration.h"
#include "engine/usb_device.h"
#include "tests/support/sim_process.h"

namespace {

namespace fs = std::filesystem;

// A private runtime folder for the simulators of one test.
class SimUsbIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/sim-usb-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime_ = dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(runtime_, ec);
  }
  std::string runtime_, saved_;
};

TEST_F(SimUsbIdentity, ASimulatorWithASerialShowsItWhileItServes) {
  std::optional<testsupport::TSimProcess> sim;
  sim.emplace(std::vector<std::string>{"--usb-serial", "LOGGER-7", "--usb-id", "1209:00AB"}, TARVO_SIM_PATH);
  ASSERT_TRUE(sim->Ready()) << sim->ReadyLine();
  const auto usb = engine::UsbDeviceOf(sim->Link());
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->serial, "LOGGER-7");
  EXPECT_EQ(usb->vendorId + ":" + usb->productId, "1209:00ab");

  // A file that another user (or group) could have written is not believed.
  std::string file;
  for (const auto& e : fs::directory_iterator(engine::SimPortDir()))
    if (e.path().extension() == ".usb") file = e.path().string();
  ASSERT_FALSE(file.empty()) << "no identity file beside the link";
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  EXPECT_FALSE(engine::UsbDeviceOf(sim->Link()));
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_TRUE(engine::UsbDeviceOf(sim->Link()));

  sim->Stop();
  EXPECT_FALSE(fs::exists(file)) << "the identity outlived its simulator";
}

TEST_F(SimUsbIdentity, NoSerialNoIdentity) {
  testsupport::TSimProcess sim({}, TARVO_SIM_PATH);
  ASSERT_TRUE(sim.Ready()) << sim.ReadyLine();
  EXPECT_FALSE(engine::UsbDeviceOf(sim.Link()));
}

}  // namespace
