#pragma once
// A simulator started with --link elsewhere still shows up in the port lists:
// it puts a link to its link into the folder the lists read
// (engine::SimPortDir), and takes it away again when it ends.
#include <memory>
#include <string>

namespace sim {

class TPortAnnouncement {
 public:
  // Nothing to do (nullptr, no error) when `linkPath` already lies in that
  // folder. `suffix` tells apart the loggers of one process.
  static std::unique_ptr<TPortAnnouncement> Create(const std::string& linkPath, std::string& error,
                                                   const std::string& suffix = "");
  ~TPortAnnouncement();
  const std::string& Path() const { return path_; }
  TPortAnnouncement(const TPortAnnouncement&) = delete;
  TPortAnnouncement& operator=(const TPortAnnouncement&) = delete;

 private:
  TPortAnnouncement(std::string path, std::string target) : path_(std::move(path)), target_(std::move(target)) {}
  std::string path_;
  std::string target_;
};

}  // namespace sim
