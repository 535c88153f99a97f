// Firmware files that cannot be written whole are refused before anything
// is sent: paths that are not regular files of sane size, and loaded files
// whose records the worker would pass over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/catalogue.h"
#include "firmware/firmware_file.h"
#include "firmware/image_check.h"

namespace firmware {
namespace {

namespace fs = std::filesystem;

const char* const kHeader =
    "bootloader=2\nbootloader version=1\nclass=26122\nversionH=9\nversionL=99\nplatform=11\nprint=17\n"
    "date=17.12.2026 10:00:00\n";

std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  for (uint8_t b : bytes) {
    line += "0123456789ABCDEF"[b >> 4];
    line += "0123456789ABCDEF"[b & 15];
  }
  return line;
}

std::string Data(uint16_t address, size_t count = 64) { return Record(0, address, std::vector<uint8_t>(count, 0x5A)); }

class TTempDir {
 public:
  TTempDir() {
    char pattern[] = "/tmp/fw-refusal-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// What cannot be a firmware file is refused from its directory entry alone:
// nothing is opened (a FIFO would block, a device could act on the open) and
// nothing is read.
TEST(CheckFirmwareFile, RefusesWhatIsNotARegularFileOfSaneSize) {
  TTempDir dir;
  const std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.Path() + "/big.hex";
  std::ofstream(big).close();
  fs::resize_file(big, kMaxFirmwareFileBytes + 1);  // sparse, costs no disk
  const std::string limit = dir.Path() + "/limit.hex";
  std::ofstream(limit).close();
  fs::resize_file(limit, kMaxFirmwareFileBytes);
  const struct {
    std::string path;
    const char* says;  // empty: accepted
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {fifo, "not a regular file"},
      {dir.Path(), "it is a folder"},
      {dir.Path() + "/missing.hex", "does not exist"},
      {big, "more than any firmware file"},
      {limit, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (*c.says == '\0') {
      EXPECT_NO_THROW(CheckFirmwareFile(c.path));
      continue;
    }
    try {
      CheckFirmwareFile(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const EInOutError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    // The readers refuse it the same way, without blocking or growing.
    TBl3FileHeader header;
    std::vector<std::string> lines;
    EXPECT_FALSE(LoadFirmwareFile(c.path, header, lines));
    EXPECT_THROW(ReadFirmwareFileHeader(c.path, header), EInOutError);
  }
}

// The path turns into a FIFO without a writer between the check and the
// open, again and again: an open that waits for a writer would hang here
// (the test's time limit ends it); each read must instead give the file or
// a refusal at once.
TEST(CheckFirmwareFile, PathSwappedForAFifoAfterTheCheckIsNotWaitedOn) {
  TTempDir dir;
  const std::string good = dir.Write("good.hex", std::string(kHeader) + Data(0x4400) + "\n");
  const std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string path = dir.Path() + "/f.hex";
  const std::string next = dir.Path() + "/next";
  ASSERT_EQ(symlink(good.c_str(), path.c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool toFifo = true; !stop.load(); toFifo = !toFifo) {
      std::remove(next.c_str());
      if (symlink((toFifo ? fifo : good).c_str(), next.c_str()) == 0) std::rename(next.c_str(), path.c_str());
    }
  });
  int read = 0;
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    TBl3FileHeader header;
    try {
      ReadFirmwareFileHeader(path, header);
      EXPECT_EQ(header.tarvo_verL, 99);
      ++read;
    } catch (const EInOutError& e) {
      // Refused by the path check, by its size query (a FIFO has no size), or on the open file.
      const std::string says = e.what();
      EXPECT_TRUE(says.find("not a regular file") != std::string::npos || says.rfind("Cannot open", 0) == 0) << says;
      ++refused;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

TEST(LoadFirmwareFile, StopsWhenCancelled) {
  TTempDir dir;
  std::string text = kHeader;
  for (int i = 0; i < 1000; ++i) text += Data(static_cast<uint16_t>(i * 64)) + "\n";
  const std::string path = dir.Write("long.hex", text);
  TBl3FileHeader header;
  std::vector<std::string> lines;
  std::atomic<bool> cancel{true};
  EXPECT_THROW(LoadFirmwareFile(path, header, lines, &cancel), ELoadCancelled);
  cancel = false;
  EXPECT_TRUE(LoadFirmwareFile(path, header, lines, &cancel));
  EXPECT_EQ(lines.size(), 1000u);
}

// The hostile loaded files, each through the real reader: the first line
// that would be passed over (or no data at all) is named; what carries
// nothing to write, or does not decode (the worker refuses that before
// writing), passes this check.
TEST(FindUnwritableLine, HostileFiles) {
  const std::string eof = ":00000001FF";
  const struct {
    const char* name;
    std::vector<std::string> hex;
    int32_t line;       // -2: accepted; -1: the whole file
    const char* says;
  } cases[] = {
      {"64-byte records", {Data(0x4400), Data(0x4440), eof}, -2, ""},
      {"16-byte records of a compiler", {Data(0x4400), Data(0x4440, 16), Data(0x4450, 16), eof}, 1,
       "data record of 16 bytes would be passed over"},
      {"32-byte records", {Data(0x4400, 32), eof}, 0, "data record of 32 bytes"},
      {"empty data record", {Data(0x4400), Data(0x4440, 0), eof}, 1, "data record of 0 bytes"},
      {"linear address above 64 KiB", {Data(0x4400), Record(4, 0, {0x00, 0x01}), Data(0x0000), eof}, 1,
       "extended address record"},
      {"segment address", {Data(0x4400), Record(2, 0, {0x10, 0x00}), Data(0x0000), eof}, 1,
       "extended address record"},
      {"zero linear address", {Record(4, 0, {0, 0}), Data(0x4400), eof}, -2, ""},
      {"start address record", {Data(0x4400), Record(5, 0, {0, 0, 0x44, 0}), Record(3, 0, {0, 0, 0, 0}), eof}, -2,
       ""},
      {"only the end record", {eof}, -1, "nothing to program"},
      {"only addresses", {Record(4, 0, {0, 0}), eof}, -1, "nothing to program"},
      {"line that does not decode", {Data(0x4400), ":40zz", eof}, -2, ""},
      // Both were passed over mid-write before: the run ended 44 half-programmed, or "completed".
      {"record past 64 KiB", {Data(0x4400), Data(0xFFC0), Data(0xFFF0), eof}, 2,
       "data record at 0xFFF0 passes the end of the 64 KiB address space"},
      {"record ending at 64 KiB", {Data(0xFFC0), eof}, -2, ""},
      {"unknown record type", {Data(0x4400), Record(7, 0x4440, std::vector<uint8_t>(64, 0x5A)), eof}, 1,
       "record type 07 is not an Intel HEX record type"},
      {"highest known type", {Data(0x4400), Record(5, 0, {0, 0, 0x44, 0}), eof}, -2, ""},
      // Both records were written, the last one winning over the first.
      {"overlapping records", {Data(0x4400), Data(0x4440), Data(0x4420), eof}, 2,
       "data record at 0x4420 overlaps the one of line 0 at 0x4400"},
      {"one address twice", {Data(0x4400), Data(0x4400), eof}, 1, "overlaps the one of line 0"},
      {"adjacent records, last first", {Data(0x4440), Data(0x4400), eof}, -2, ""},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kHeader;
    for (const auto& l : c.hex) text += l + "\r\n";
    TBl3FileHeader header;
    std::vector<std::string> lines;
    ASSERT_TRUE(LoadFirmwareFile(dir.Write("f.hex", text), header, lines));
    const auto problem = FindUnwritableLine(lines);
    if (c.line == -2) {
      EXPECT_FALSE(problem.has_value()) << ImageProblemText(*problem, lines);
      continue;
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->line, c.line);
    const std::string message = ImageProblemText(*problem, lines);
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    if (c.line >= 0) {  // the line is named by number and text
      EXPECT_EQ(message.rfind("line " + std::to_string(c.line) + " (\"" + lines[c.line] + "\")", 0), 0u) << message;
    }
  }
}

TEST(FindUnwritableLine, BuiltInImagesPass) {
  TFirmwareCatalogue catalogue;
  for (int32_t image = 1; image <= BuiltInImageCount(); ++image) {
    SCOPED_TRACE(image);
    catalogue.SelectedImage = image;
    std::vector<std::string> lines;
    for (int32_t n = 0; n <= catalogue.SelectedImageLastLineIndex(); ++n) lines.push_back(catalogue.SelectedImageLine(n));
    EXPECT_FALSE(FindUnwritableLine(lines).has_value());
  }
}

}  // namespace
}  // namespace firmware
