// The default link folder of tarvo-sim: made by the first simulator, gone
// once the last one stops, and never emptied of what is not a simulator's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Runs real tarvo-sim processes under a throwaway XDG_RUNTIME_DIR and looks at what they leave in
// its tarvo-sim folder. TDefaultSim returns from its constructor once the ready line is in or the
// wait has failed, so a test checks that line before it relies on the link. Stop waits for the
// process to end, so the folder can be inspected straight afterwards. The fixture gives each test
// its own runtime folder, which keeps simulators of other tests from holding the folder open.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// tarvo-sim with XDG_RUNTIME_DIR set to `runtime`, on its default link or on `link`.
class TDefaultSim {
 public:
  explicit TDefaultSim(const std::string& runtime, std::string link = {}) {
    std::vector<std::string> env_s = {"XDG_RUNTIME_DIR=" + runtime};
    // The inherited setting is left out, as with two entries of one name it would be unclear which
    // the child sees.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env_s.push_back(*e);
    std::vector<char*> env;
    // These pointers lead into the strings of env_s, so env_s must not grow or change from here
    // until the spawn.
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = TARVO_SIM_PATH;
    std::string option = "--link";
    // Without a link the null in second place ends the list, and the simulator gets no arguments
    // at all.
    char* argv[] = {program.data(), link.empty() ? nullptr : option.data(), link.data(), nullptr};
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made on its standard output
    // does not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that dies early ends the read at once instead of
    // after the 10 s timeout.
    close(out[1]);
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') ready_ += c;
    close(out[0]);
  }
  ~TDefaultSim() { Stop(); }
  TDefaultSim(const TDefaultSim&) = delete;
  TDefaultSim& operator=(const TDefaultSim&) = delete;

  const std::string& ReadyLine() const { return ready_; }
  // Returns the raw wait status, where 0 means a normal exit with code 0. Clearing pid_ makes a
  // second call, such as the destructor's, return -1 without signalling a process that is gone.
  int Stop() {
    int status = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    return status;
  }

 private:
  pid_t pid_ = 0;
  std::string ready_;
};

class SimRuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char dir[] = "/tmp/sim_runtime_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime_ = dir;
    // Only the name is set here; the tests rely on the simulator to create the folder.
    folder_ = runtime_ + "/tarvo-sim";
  }
  void TearDown() override { fs::remove_all(runtime_); }

  std::string runtime_, folder_;
};

TEST_F(SimRuntimeFolder, TheLastSimulatorToStopRemovesIt) {
  auto first = std::make_unique<TDefaultSim>(runtime_);
  ASSERT_EQ(first->ReadyLine().rfind("ready " + folder_ + "/tarvo-sim-", 0), 0u) << first->ReadyLine();
  auto second = std::make_unique<TDefaultSim>(runtime_);
  ASSERT_EQ(second->ReadyLine().rfind("ready " + folder_ + "/tarvo-sim-", 0), 0u) << second->ReadyLine();
  EXPECT_EQ((fs::status(folder_).permissions() & fs::perms::all), fs::perms::owner_all);

  EXPECT_EQ(first->Stop(), 0);
  ASSERT_TRUE(fs::is_directory(folder_)) << "the second simulator's link is still in it";
  // substr(6) cuts off "ready " and leaves the link's path.
  EXPECT_TRUE(fs::is_symlink(second->ReadyLine().substr(6)));

  EXPECT_EQ(second->Stop(), 0);
  EXPECT_FALSE(fs::exists(folder_));

  // The next simulator makes the folder again.
  TDefaultSim third(runtime_);
  EXPECT_EQ(third.ReadyLine().rfind("ready " + folder_ + "/", 0), 0u) << third.ReadyLine();
  EXPECT_EQ(third.Stop(), 0);
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(SimRuntimeFolder, ASimulatorOnALinkElsewhereLeavesNoFolderEither) {
  TDefaultSim sim(runtime_, runtime_ + "/port");
  ASSERT_EQ(sim.ReadyLine(), "ready " + runtime_ + "/port");
  EXPECT_TRUE(fs::is_directory(folder_)) << "its port is announced there for the port lists";
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(fs::exists(folder_));
  // symlink_status looks at the link itself; a plain exists would follow it and also report a
  // dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime_ + "/port")));
}

TEST_F(SimRuntimeFolder, WhatIsNotItsOwnStays) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::owner_all);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // simulator starts.
  std::ofstream(folder_ + "/notes.txt") << "kept";
  TDefaultSim sim(runtime_);
  ASSERT_EQ(sim.ReadyLine().rfind("ready " + folder_ + "/", 0), 0u) << sim.ReadyLine();
  const std::string link = sim.ReadyLine().substr(6);
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(folder_ + "/notes.txt"));
}

}  // namespace
