/*
 * Opens a firmware file for reading and hands out its bytes, with thin wrappers hiding the
 * differences between Windows and POSIX calls. The constructor checks the path, opens it, then
 * repeats the checks on the descriptor, so an object that exists holds an open regular file within
 * the size limit. Read then draws on that descriptor until the destructor closes it.
 */
#include "firmware/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "firmware/firmware_file.h"
#include "firmware/visible_text.h"

namespace firmware {
namespace {

#ifdef _WIN32
// Binary mode keeps the bytes as stored; text mode would turn CR LF into LF and stop at a Ctrl-Z.
int OpenForReading(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
using TStat = struct _stat64;
int StatOf(int fd, TStat& st) { return _fstat64(fd, &st); }
int CloseFile(int fd) { return _close(fd); }
long ReadFile(int fd, char* data, std::size_t size) {
  // _read takes an unsigned count and returns an int, so a request is capped at 1 GiB; a larger
  // one simply comes back short.
  return _read(fd, data, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
}
bool IsFolder(const TStat& st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
bool IsRegular(const TStat& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
#else
// O_NONBLOCK: a FIFO without a writer opens at once instead of waiting;
// O_NOCTTY: a terminal put at the path cannot become ours.
int OpenForReading(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
using TStat = struct stat;
int StatOf(int fd, TStat& st) { return fstat(fd, &st); }
int CloseFile(int fd) { return close(fd); }
long ReadFile(int fd, char* data, std::size_t size) { return static_cast<long>(read(fd, data, size)); }
bool IsFolder(const TStat& st) { return S_ISDIR(st.st_mode); }
bool IsRegular(const TStat& st) { return S_ISREG(st.st_mode); }
#endif

}  // namespace

TFirmwareFileReader::TFirmwareFileReader(const std::string& path) : path_(path) {
  // The path is checked first so that a device is refused without opening it.
  CheckFirmwareFile(path);
  fd_ = OpenForReading(path);
  if (fd_ < 0) {
    if (errno == ENOENT) throw EInOutError("Cannot open the firmware file " + QuotedPath(path) + ": it does not exist");
    throw EInOutError("Cannot open the firmware file " + QuotedPath(path));
  }
  // The path may have been swapped since the check: what counts is the open file.
  TStat st{};
  // The reason is collected first so that every refusal closes the descriptor in one place.
  std::string refusal;
  if (StatOf(fd_, st) != 0) {
    refusal = "Cannot open the firmware file " + QuotedPath(path);
  } else if (IsFolder(st)) {
    refusal = "Cannot open the firmware file " + QuotedPath(path) + ": it is a folder";
  } else if (!IsRegular(st)) {
    // This test has to precede the size test, since st_size says nothing useful about a device or
    // FIFO.
    refusal = "The firmware file " + QuotedPath(path) + " is not a regular file (a device, FIFO or socket); it is not read";
  } else if (static_cast<unsigned long long>(st.st_size) > kMaxFirmwareFileBytes) {
    refusal = "The firmware file " + QuotedPath(path) + " has " + std::to_string(st.st_size) +
              " bytes, more than any firmware file (at most " + std::to_string(kMaxFirmwareFileBytes) + ")";
  }
  if (!refusal.empty()) {
    // The destructor does not run when a constructor throws, so the descriptor must be closed here
    // or it would leak.
    CloseFile(fd_);
    fd_ = -1;
    throw EInOutError(refusal);
  }
}

TFirmwareFileReader::~TFirmwareFileReader() {
  if (fd_ >= 0) CloseFile(fd_);
}

std::size_t TFirmwareFileReader::Read(char* data, std::size_t size) {
  for (;;) {
    const long got = ReadFile(fd_, data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    // EINTR means a signal arrived before any data was read, so the read is tried again; other
    // errors end it.
    if (errno != EINTR) throw EInOutError("Cannot read the firmware file " + QuotedPath(path_));
  }
}

}  // namespace firmware
