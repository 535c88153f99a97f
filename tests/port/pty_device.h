#pragma once
// A pseudo-terminal whose master side plays the device. Only the master is
// kept open, so the slave is free for the port under test.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TPtyDevice {
 public:
  TPtyDevice() {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    close(slave);
    path_ = name;
  }
  ~TPtyDevice() { CloseMaster(); }
  TPtyDevice(const TPtyDevice&) = delete;
  TPtyDevice& operator=(const TPtyDevice&) = delete;

  const std::string& SlavePath() const { return path_; }
  int Master() const { return master_; }

  void Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = write(master_, bytes.data() + done, bytes.size() - done);
      if (r <= 0) throw std::runtime_error("write to the pty master failed");
      done += static_cast<size_t>(r);
    }
  }

  // What the port sent: up to n bytes, waiting at most `limit` in all.
  std::vector<uint8_t> Receive(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t buf[256];
      const ssize_t r = read(master_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};
