#include "session/history_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace session {
namespace {

constexpr size_t kBlock = 64 * 1024;

std::string Failed(const std::string& path, int err) {
  return "cannot read history file \"" + path + "\": " + std::generic_category().message(err);
}

// The bytes [from, to) of the file.
std::string ReadRange(std::ifstream& in, uint64_t from, uint64_t to) {
  std::string text(static_cast<size_t>(to - from), '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(from));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return text;
}

bool IsEntry(const std::string& line) {
  if (line.empty() || line.front() != '{') return false;
  return nlohmann::json::accept(line);
}

// Where the last `last` entries begin: walks back from the end a block at a
// time, looking at each line only as long as it fits the cap.
uint64_t StartOfLast(std::ifstream& in, uint64_t size, size_t last) {
  std::vector<char> block(kBlock);
  uint64_t lineEnd = size;  // one past the line's last byte (its newline not counted)
  uint64_t pos = size;
  size_t found = 0;
  auto counts = [&](uint64_t lineStart) {
    const uint64_t length = lineEnd - lineStart;
    if (length == 0 || length > kMaxHistoryLineBytes) return false;
    return IsEntry(ReadRange(in, lineStart, lineEnd));
  };
  while (pos > 0) {
    const uint64_t n = std::min<uint64_t>(kBlock, pos);
    pos -= n;
    in.clear();
    in.seekg(static_cast<std::streamoff>(pos));
    in.read(block.data(), static_cast<std::streamsize>(n));
    if (static_cast<uint64_t>(in.gcount()) != n) return 0;
    for (uint64_t i = n; i-- > 0;) {
      if (block[i] != '\n') continue;
      const uint64_t newline = pos + i;
      if (counts(newline + 1) && ++found == last) return newline + 1;
      lineEnd = newline;
    }
  }
  return 0;
}

}  // namespace

THistoryScan ScanHistory(const std::string& path, size_t last,
                         const std::function<void(nlohmann::json&&)>& onEntry,
                         const std::function<bool(std::string_view)>& wanted) {
  namespace fs = std::filesystem;
  THistoryScan r;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return r;  // no run recorded yet
  // Only a regular file is read: a FIFO would block, a device never ends, a
  // link may lead anywhere.
  if (ec || status.type() != fs::file_type::regular) {
    r.error = Failed(path, ec ? ec.value() : EINVAL);
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  const uint64_t size = fs::file_size(path, ec);
  if (!in || ec) {
    r.error = Failed(path, ec ? ec.value() : errno);
    return r;
  }
  uint64_t pos = last ? StartOfLast(in, size, last) : 0;

  // Forward from there, one line at a time, never holding more than the cap.
  in.clear();
  in.seekg(static_cast<std::streamoff>(pos));
  std::vector<char> block(kBlock);
  std::string line;
  bool overlong = false;
  auto finish = [&] {
    if (overlong) {
      ++r.tooLong;
    } else if (!line.empty() && (!wanted || wanted(line))) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object())
        ++r.skipped;
      else
        onEntry(std::move(j));
    }
    line.clear();
    overlong = false;
  };
  while (pos < size) {
    in.read(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(kBlock, size - pos)));
    const auto n = static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
    if (n == 0) break;
    pos += n;
    for (size_t i = 0; i < n;) {
      const char* nl = static_cast<const char*>(std::memchr(block.data() + i, '\n', n - i));
      const size_t end = nl ? static_cast<size_t>(nl - block.data()) : n;
      if (!overlong) {
        if (line.size() + (end - i) > kMaxHistoryLineBytes) {
          overlong = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(block.data() + i, end - i);
        }
      }
      i = end;
      if (nl) {
        finish();
        ++i;
      }
    }
  }
  finish();  // a last line without its newline (a writer that died mid-line)
  return r;
}

}  // namespace session
