#include "session/history_pending.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/sha256.h"
#include "engine/small_file.h"
#include "session/history_runs.h"
#include "session/history_stream.h"

namespace session {
namespace {

std::string StatePath(const std::string& historyPath) { return historyPath + ".shared"; }

std::string Why(int err) { return std::generic_category().message(err); }

struct TFileId {
  uint64_t inode = 0;
  uint64_t size = 0;
};

std::optional<TFileId> FileId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TFileId{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size)};
}

// One small entry per database; a FIFO or device put in its place is never
// opened for good (it would hold the run up), and a huge file is no state.
constexpr size_t kMaxStateBytes = 1024 * 1024;

nlohmann::json ReadState(const std::string& historyPath) {
  const engine::TSmallFile file = engine::ReadSmallFile(StatePath(historyPath), kMaxStateBytes);
  if (file.missing || !file.error.empty()) return nlohmann::json::object();
  // A damaged file only means sending again what the database already has.
  auto state = nlohmann::json::parse(file.text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return nlohmann::json::object();
  return state;
}

// The database takes no NUL character, in text or in jsonb.
void WithoutNul(nlohmann::json& j) {
  auto clean = [](std::string s) {
    for (size_t at = s.find('\0'); at != std::string::npos; at = s.find('\0', at)) s.replace(at, 1, "\xEF\xBF\xBD");
    return s;
  };
  if (j.is_string()) {
    j = clean(j.get<std::string>());
  } else if (j.is_array()) {
    for (auto& e : j) WithoutNul(e);
  } else if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto& [key, value] : j.items()) {
      WithoutNul(value);
      out[clean(key)] = std::move(value);
    }
    j = std::move(out);
  }
}

bool IsUuid(const std::string& s) {
  static const std::regex uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  return std::regex_match(s, uuid);
}

// An entry written before runs had ids (or with a damaged one) still gets
// one, the same every time it is sent: from the digest of its line.
std::string RunIdOf(const nlohmann::json& entry, const std::string& line) {
  const auto id = entry.find("runId");
  if (id != entry.end() && id->is_string() && IsUuid(id->get<std::string>())) {
    std::string s = id->get<std::string>();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::string hex = engine::Sha256OfLines({line});
  if (hex.size() < 32) hex.assign(32, '0');
  hex[12] = '8';                                                // version 8: our own scheme
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];  // the variant bits
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// A digest of the bytes just before `offset`: a file emptied in place and
// written past the old offset again has the same name, inode and a size
// that fits, but not these bytes.
std::string TailBefore(const std::string& path, uint64_t offset) {
  constexpr uint64_t kTail = 256;
  const uint64_t from = offset > kTail ? offset - kTail : 0;
  // Only a regular file, opened without waiting: a FIFO there would hold the run up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  std::string bytes(static_cast<size_t>(offset - from), '\0');
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(from)) ==
                        static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!read) return {};
  return engine::Sha256OfLines({bytes});
}

// The pending entry of one complete line (without its newline); nullopt when it is no entry.
std::optional<TPendingEntry> EntryOfLine(const std::string& line, uint64_t start, uint64_t end) {
  if (line.empty() || line.front() != '{') return std::nullopt;
  auto entry = nlohmann::json::parse(line, nullptr, false);
  if (entry.is_discarded() || !entry.is_object()) return std::nullopt;
  // The database takes runs once they have ended; what a run that never
  // ended left reaches it with the next run of that logger, which reports
  // the firmware incomplete.
  if (IsBegunEntry(entry)) return std::nullopt;
  TPendingEntry pending{RunIdOf(entry, line), std::move(entry), end, start, 0};
  WithoutNul(pending.entry);
  return pending;
}

}  // namespace

std::optional<TPendingEntry> PendingEntryAt(const std::string& historyPath, uint64_t start, uint64_t end) {
  if (end <= start) return std::nullopt;
  const uint64_t length = end - start - 1;  // without its newline
  if (length > kMaxHistoryLineBytes) return TPendingEntry{{}, nullptr, end, start, length};
  const int fd = ::open(historyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(length + 1), '\0');
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(start));
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size()) || bytes.back() != '\n') return std::nullopt;
  bytes.pop_back();
  return EntryOfLine(bytes, start, end);
}

TSentState SentState(const std::string& historyPath, const std::string& target) {
  TSentState none;
  const auto id = FileId(historyPath);
  if (!id) return none;
  const nlohmann::json state = ReadState(historyPath);
  const auto sent = state.find("sent");
  if (sent == state.end() || !sent->is_object()) return none;
  const auto mine = sent->find(target);
  if (mine == sent->end() || !mine->is_object()) return none;
  const auto offset = mine->find("offset");
  const auto inode = mine->find("inode");
  if (offset == mine->end() || !offset->is_number_unsigned() || inode == mine->end() ||
      !inode->is_number_unsigned())
    return none;
  // Another file under the same name, or one cut short: all of it is new.
  if (inode->get<uint64_t>() != id->inode || offset->get<uint64_t>() > id->size) return none;
  const auto tail = mine->find("tail");
  if (tail == mine->end() || !tail->is_string() || *tail != TailBefore(historyPath, offset->get<uint64_t>()))
    return none;
  TSentState r;
  r.offset = offset->get<uint64_t>();
  const auto held = mine->find("held");
  if (held != mine->end() && held->is_array()) {
    for (const auto& h : *held) {
      if (!h.is_object() || !h.contains("start") || !h.contains("end") || !h["start"].is_number_unsigned() ||
          !h["end"].is_number_unsigned())
        continue;
      THeldEntry e{h["start"].get<uint64_t>(), h["end"].get<uint64_t>(), {}, {}};
      if (e.start >= e.end || e.end > r.offset) continue;
      if (h.contains("runId") && h["runId"].is_string()) e.runId = h["runId"].get<std::string>();
      if (h.contains("reason") && h["reason"].is_string()) e.reason = h["reason"].get<std::string>();
      r.held.push_back(std::move(e));
    }
  }
  return r;
}

std::string RecordSentOffset(const std::string& historyPath, const std::string& target, uint64_t offset,
                             const std::vector<THeldEntry>& held) {
  const auto id = FileId(historyPath);
  if (!id) return "cannot record what was sent: the history file is gone";
  nlohmann::json state = ReadState(historyPath);
  state["schema"] = 1;
  if (!state.contains("sent") || !state["sent"].is_object()) state["sent"] = nlohmann::json::object();
  nlohmann::json mine = {{"offset", offset}, {"inode", id->inode}, {"tail", TailBefore(historyPath, offset)}};
  if (!held.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const THeldEntry& h : held)
      list.push_back({{"start", h.start}, {"end", h.end}, {"runId", h.runId}, {"reason", h.reason}});
    mine["held"] = std::move(list);
  }
  state["sent"][target] = std::move(mine);
  const std::string text = state.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  const std::string path = StatePath(historyPath);
  const std::string temporary = path + ".new";
  // Whatever a crash left under the temporary name goes first: a FIFO there
  // would block the open for good.
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return "cannot record what was sent in \"" + path + "\": " + Why(errno);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int why = ok ? errno : err;
    ::unlink(temporary.c_str());
    return "cannot record what was sent in \"" + path + "\": " + Why(why);
  }
  return {};
}

TPendingScan ScanPending(const std::string& historyPath, uint64_t offset,
                         const std::function<bool(TPendingEntry&&)>& onEntry) {
  TPendingScan r;
  const int fd = ::open(historyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) r.error = "cannot read history file \"" + historyPath + "\": " + Why(errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.error = "cannot read history file \"" + historyPath + "\": not a regular file";
    ::close(fd);
    return r;
  }
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    r.error = "cannot read history file \"" + historyPath + "\": " + Why(errno);
    ::close(fd);
    return r;
  }
  std::vector<char> block(64 * 1024);
  std::string line;
  bool overlong = false;
  uint64_t pos = offset;
  uint64_t lineStart = offset;
  bool more = true;
  while (more) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = "cannot read history file \"" + historyPath + "\": " + Why(errno);
      break;
    }
    if (n == 0) break;  // a last line without its newline is still being written
    for (ssize_t i = 0; i < n && more; ++i) {
      ++pos;
      if (block[static_cast<size_t>(i)] != '\n') {
        if (line.size() >= kMaxHistoryLineBytes)
          overlong = true;
        else
          line += block[static_cast<size_t>(i)];
        continue;
      }
      if (overlong && line.front() == '{') {
        ++r.entries;
        more = onEntry(TPendingEntry{{}, nullptr, pos, lineStart, pos - lineStart - 1});
      } else if (!overlong) {
        if (auto pending = EntryOfLine(line, lineStart, pos)) {
          ++r.entries;
          more = onEntry(std::move(*pending));
        }
      }
      line.clear();
      overlong = false;
      lineStart = pos;
    }
  }
  ::close(fd);
  return r;
}

TSendLock::TSendLock(const std::string& historyPath, std::chrono::steady_clock::time_point deadline) {
  const std::string path = StatePath(historyPath) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    error_ = "cannot open \"" + path + "\": " + Why(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "cannot lock \"" + path + "\": not a regular file";
    ::close(fd);
    return;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      error_ = errno == EWOULDBLOCK ? "another program of this station is sending its history"
                                    : "cannot lock \"" + path + "\": " + Why(errno);
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fd_ = fd;
}

TSendLock::~TSendLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace session
