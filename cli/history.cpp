#include "cli/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "engine/posix/port_path.h"

namespace cli {
namespace {

constexpr auto kLockWait = std::chrono::seconds(5);

std::string Failed(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " history file \"" + path + "\": " + engine::ErrnoText(err);
}

// Creates the missing folders of `dir` with mode 0700, as a state folder should be.
bool MakeFolders(const std::filesystem::path& dir) {
  if (dir.empty()) return true;
  struct stat st{};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeFolders(dir.parent_path())) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A value from the first of `pointers` that the entry has, as text.
std::string Field(const nlohmann::json& e, std::initializer_list<const char*> pointers) {
  for (const char* p : pointers) {
    const nlohmann::json::json_pointer ptr(p);
    if (!e.contains(ptr)) continue;
    const auto& v = e.at(ptr);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) continue;
    return v.dump();
  }
  return "";
}

}  // namespace

std::string DefaultHistoryPath() {
  std::filesystem::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return "";
  }
  return (base / "sdcard_up_date" / "history.jsonl").string();
}

std::string AppendHistory(const std::string& path, const nlohmann::json& entry) {
  if (path.empty()) return "no history file: neither XDG_STATE_HOME nor HOME is set";
  std::string line;
  try {
    // Replace invalid UTF-8 (a port name is any bytes) rather than lose the entry.
    line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::string("cannot write history entry: ") + e.what();
  }
  line += '\n';

  const std::filesystem::path p(path);
  if (!MakeFolders(p.parent_path())) return Failed("create the folder of", path, errno);
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return Failed("open", path, errno);
  std::string warning;
  // Writers of other processes and other threads take turns here; O_APPEND
  // alone would not keep a line whole once write() comes back short.
  // A writer that hangs while holding the lock must not hold up the outcome
  // of this run for ever: after a few seconds the entry is given up.
  const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > giveUp) {
      warning = Failed("lock", path, errno);
      close(fd);
      return warning;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  struct stat st{};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    // A writer that died mid-line (another program, a full disk) left no
    // newline: start ours on a line of its own, so it stays readable.
    char last = '\n';
    if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  if (!WriteAll(fd, line.data(), line.size())) {
    warning = Failed("write", path, errno);
    // Take back what a short write left, so no half line stays behind.
    if (ftruncate(fd, st.st_size) != 0) {
    }
  } else if (fdatasync(fd) != 0) {
    warning = Failed("sync", path, errno);
  }
  flock(fd, LOCK_UN);
  if (close(fd) != 0 && warning.empty()) warning = Failed("close", path, errno);
  if (warning.empty() && st.st_size == 0) {
    // A new file is only durable once its folder entry is.
    const int dir = open(p.parent_path().empty() ? "." : p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  return warning;
}

THistoryRead ReadHistory(const std::string& path, size_t last) {
  THistoryRead r;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return r;  // no run recorded yet
  std::ifstream in(path);
  if (!in) {
    r.error = Failed("read", path, errno);
    return r;
  }
  std::deque<nlohmann::json> kept;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      ++r.skipped;
      continue;
    }
    kept.push_back(std::move(j));
    if (last && kept.size() > last) kept.pop_front();
  }
  r.entries.assign(kept.begin(), kept.end());
  return r;
}

void PrintHistoryTable(const std::vector<nlohmann::json>& entries, std::ostream& out, bool withEnd) {
  std::vector<std::array<std::string, 7>> rows{
      {"End", "Port", "Logger", "Controller", "Image", "Result", "Duration"}};
  for (const auto& e : entries) {
    std::string image = Field(e, {"/image/version"});
    if (!image.empty()) image = "V" + image;
    const std::string file = Field(e, {"/image/file"});
    if (!file.empty()) image += (image.empty() ? "" : " ") + std::filesystem::path(file).filename().string();
    std::string logger = Field(e, {"/logger/name"});
    const std::string serial = Field(e, {"/usb/serial"});
    if (!serial.empty()) logger += (logger.empty() ? "" : " ") + std::string("#") + serial;
    std::string controller = Field(e, {"/controller/version"});
    if (!controller.empty()) controller = "V" + controller;
    std::string duration;
    if (const auto ptr = nlohmann::json::json_pointer("/durationSeconds"); e.contains(ptr) && e.at(ptr).is_number()) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f s", e.at(ptr).get<double>());
      duration = buf;
    }
    rows.push_back({Field(e, {"/end"}), Field(e, {"/port"}), logger, controller, image,
                    Field(e, {"/resultText"}), duration});
  }
  std::array<size_t, 7> width{};
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = withEnd ? 0 : 1; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

}  // namespace cli
