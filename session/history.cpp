#include "session/history.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <deque>
#include <filesystem>
#include <fstream>

#include "engine/history_file.h"

namespace session {
namespace {

std::string Failed(const std::string& what, const std::string& path, int err) {
  return "cannot " + what + " history file \"" + path + "\": " + std::generic_category().message(err);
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

std::string DefaultHistoryPath() { return engine::DefaultHistoryPath(); }

std::string AppendHistory(const std::string& path, const nlohmann::json& entry) {
  if (path.empty()) return std::string("no history file: ") + engine::HistoryPathNeeds();
  std::string line;
  try {
    // Replace invalid UTF-8 (a port name is any bytes) rather than lose the entry.
    line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::string("cannot write history entry: ") + e.what();
  }
  line += '\n';

  return engine::AppendHistoryLine(path, std::move(line));
}

THistoryRead ReadHistory(const std::string& path, size_t last) {
  THistoryRead r;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return r;  // no run recorded yet
  // Only a regular file is read: a FIFO would block, a device never ends.
  if (!std::filesystem::is_regular_file(path, ec)) {
    r.error = Failed("read", path, EINVAL);
    return r;
  }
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

}  // namespace session
