#pragma once
// The pseudo-terminal the simulator serves on, and the symbolic link by
// which the tool finds it.
#include <cstddef>
#include <memory>
#include <string>

namespace sim {

class TPtyLink {
 public:
  // Opens a pty, puts its slave side in raw mode, keeps one slave descriptor
  // open for the life of the link, and points `linkPath` at the slave.
  static std::unique_ptr<TPtyLink> Open(const std::string& linkPath, std::string& error);
  ~TPtyLink();
  TPtyLink(const TPtyLink&) = delete;
  TPtyLink& operator=(const TPtyLink&) = delete;

  int Master() const { return master_; }
  // Readable when a client closed the slave; call OnClientClosed then. It
  // clears an exclusive-use flag left by a client that went without clearing
  // it, once no client holds the slave any more.
  int CloseWatch() const { return watch_; }
  void OnClientClosed();
  // Bytes sent to the slave that no client has read yet.
  size_t UnreadBySlave() const;
  // Pulls the plug: the client sees a hang-up. Also removes the link.
  void Close();

  const std::string& SlavePath() const { return slavePath_; }
  const std::string& LinkPath() const { return linkPath_; }

 private:
  TPtyLink() = default;
  void RemoveLink();
  bool ClientHoldsSlave() const;

  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;
  std::string slavePath_;
  std::string linkPath_;
};

// $XDG_RUNTIME_DIR/tarvo-sim/tarvo-sim-<pid>, or /tmp/tarvo-sim-<uid>/tarvo-sim-<pid>
// without a runtime folder; creates the folder (mode 0700). Empty on error.
std::string DefaultLinkPath(std::string& error);

// Opens the link at DefaultLinkPath; null (and `error`) on failure.
std::unique_ptr<TPtyLink> OpenDefaultLink(std::string& error);

// Removes the folder of DefaultLinkPath unless another simulator's link (or
// anything else) is still in it.
void RemoveDefaultLinkFolder();

}  // namespace sim
