#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "engine/history_file.h"
#include "engine/windows/win_text.h"

namespace engine {
namespace {

constexpr auto kLockWait = std::chrono::seconds(5);

std::string Failed(const std::string& what, const std::string& path, DWORD err) {
  return "cannot " + what + " history file \"" + path + "\": " + WinErrorText(err);
}

// Closes the file and lets go of its lock on every way out.
class TLockedFile {
 public:
  explicit TLockedFile(HANDLE h) : h_(h) {}
  ~TLockedFile() {
    if (locked_) {
      OVERLAPPED at{};
      UnlockFileEx(h_, 0, MAXDWORD, MAXDWORD, &at);
    }
    CloseHandle(h_);
  }
  TLockedFile(const TLockedFile&) = delete;
  TLockedFile& operator=(const TLockedFile&) = delete;

  bool TryLock() {
    OVERLAPPED at{};
    locked_ = LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at);
    return locked_;
  }
  HANDLE Get() const { return h_; }

 private:
  HANDLE h_;
  bool locked_ = false;
};

// Opens the history for appending, creating the folder and the file when
// missing, and waits (a few seconds at most) for its lock; empty on success.
std::string OpenLocked(const std::filesystem::path& p, const std::string& path, std::unique_ptr<TLockedFile>& file) {
  std::error_code ec;
  if (!p.parent_path().empty()) {
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) return "cannot create the folder of history file \"" + path + "\": " + ec.message();
  }
  // Appending only: every write lands at the end, even past another
  // program's lines written since the file was opened.
  const HANDLE h = CreateFileW(p.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed("open", path, GetLastError());
  file = std::make_unique<TLockedFile>(h);
  if (GetFileType(h) != FILE_TYPE_DISK) return "cannot append to history file \"" + path + "\": it is not a file";
  // A writer that hangs while holding the lock must not hold up the outcome
  // of this run for ever: after a few seconds the entry is given up.
  const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
  while (!file->TryLock()) {
    const DWORD err = GetLastError();
    if (err != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() > giveUp) return Failed("lock", path, err);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

}  // namespace

std::string DefaultHistoryPath() {
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n <= 1) return "";
  std::wstring base(n, L'\0');
  base.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), n));
  if (base.empty()) return "";
  return Narrow((std::filesystem::path(base) / L"sdcard_up_date" / L"history.jsonl").wstring());
}

const char* HistoryPathNeeds() { return "LOCALAPPDATA is not set"; }

std::string AppendHistoryLine(const std::string& path, std::string line) {
  const std::filesystem::path p(Widen(path));
  std::unique_ptr<TLockedFile> file;
  if (std::string why = OpenLocked(p, path, file); !why.empty()) return why;
  const HANDLE h = file->Get();
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    // A writer that died mid-line left no newline: start ours on a line of
    // its own, so it stays readable.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    if (ReadFile(h, &last, 1, &got, &at) && got == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    DWORD wrote = 0;
    const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
    if (!WriteFile(h, data, chunk, &wrote, nullptr) || wrote == 0) return Failed("write", path, GetLastError());
    data += wrote;
    left -= wrote;
  }
  if (!FlushFileBuffers(h)) return Failed("sync", path, GetLastError());
  return "";
}

std::string CheckHistoryWritable(const std::string& path) {
  const std::filesystem::path p(Widen(path));
  std::unique_ptr<TLockedFile> file;
  if (std::string why = OpenLocked(p, path, file); !why.empty()) return why;
  ULARGE_INTEGER room{};
  const std::wstring folder = p.parent_path().empty() ? std::wstring(L".") : p.parent_path().wstring();
  if (GetDiskFreeSpaceExW(folder.c_str(), &room, nullptr, nullptr) && room.QuadPart < kHistoryRoomBytes)
    return Failed("write", path, ERROR_DISK_FULL);
  return "";
}

}  // namespace engine
